/* Datamend: brings a project file of the estimating application from the
 * format version it was written with up to the version the caller names.
 *
 * Texts are length-prefixed strings: one length byte n (0 to 255), then n
 * bytes of text in the GBK code page. The library reads exactly those bytes
 * (no terminating zero is needed) and keeps no pointer after a call.
 *
 * Link with `pkg-config --cflags --libs datamend`, or load libDatamend.so.1
 * at run time and look both functions up by name. */
#ifndef DATAMEND_H
#define DATAMEND_H

#if defined(__GNUC__)
#define DATAMEND_API __attribute__((visibility("default")))
#else
#define DATAMEND_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Upgrades the project file named by FileSpec (its path, optionally followed
 * by "@" and the data path inside the file) from OldVersion to NewVersion.
 * In the data path "/" separates folders like "\", a leading separator names
 * the file's root, and ASCII letters compare without case; a data path
 * whose members the file cannot hold in the folder it names (a drive, a
 * second leading separator, text ending in half a character) is refused
 * and the file is left untouched.
 * Only the keys "10" to "21" (the first two characters of OldVersion) start
 * an upgrade. The widening of st_ZJF4 runs only for OldVersion exactly
 * "10.00": "10.0" upgrades as key 10 without it, and completes. A file whose
 * profile names a VERSION of a later key than OldVersion's is refused, and
 * so is one whose VERSION does not begin with two digits (it cannot be
 * weighed against OldVersion). The upgrade changes only the VERSION line
 * of "PROFILE.INI" (adding it, or a [FILEINFO] section holding it, where
 * missing); every other byte of the profile is stored back as it was. A
 * NewVersion with blanks or control bytes at its ends is refused (a reader
 * would trim them), and so is one that does not begin with two digits (the
 * next upgrade could not weigh it). *Result becomes 0 at once and 1 when
 * the upgrade completed; it is the only byte written. A call whose Result stays 0 leaves the reason in
 * UpgradeFile16LastError (the document named at the end lists every one,
 * with what it means for the caller). A null pointer among the arguments
 * makes the call do nothing but set *Result to 0 (when Result is not null)
 * and leave that reason.
 *
 * The backup copy of an upgraded file goes to "Back/bak" in the folder of
 * the calling program's executable. It holds the upgraded file before its
 * conversion to the protected kind (a ".VOZ" file's members in the clear),
 * so it is a file of the caller's alone (mode 0600, no ACL) whoever owns
 * the project file; folders it makes there are
 * 0700, and a link in their place is not followed (no backup copy then,
 * nor where /proc is not mounted). The upgrade works on a copy in a
 * hidden folder beside the file (".~upgrade-" and six characters) and puts
 * it in the file's place only when every step has succeeded; the backup
 * copy is written to "Back/bak/.~backup-" and six characters first. Each
 * of these holds an flock while its upgrade runs (through a regular file
 * open for writing, so that it reaches the server on a network share);
 * what a killed upgrade left, the next upgrade that writes in that folder
 * removes, unless the caller may not list the folder. The upgrade removes
 * its own working folder when it ends, except in a folder where nothing
 * may be removed (append-only).
 *
 * Each folder the upgrade works in (the project file's, the working
 * folder, the program's, Back and bak) is opened once and held: another
 * user who may write one of them cannot lead the upgrade elsewhere by
 * renaming or linking what is in it, only make it fail. Where /proc is not
 * mounted, a project file in a folder that anyone but the caller may write
 * is not upgraded ("project folder is open to other users and /proc is
 * missing").
 *
 * No lock outlives the upgrade that took it. Every descriptor the library
 * opens is close-on-exec, so a program the caller starts holds none of them
 * (nor a file's lock). A fork never waits for the library, nor an upgrade
 * for a fork, and the library touches nothing of a child's: neither its
 * descriptors nor its fork handlers; what it keeps for the process lies in
 * memory the kernel clears in every child. A child forked without exec shares
 * the open files of an upgrade running in its parent and must use no
 * descriptor it did not open; it holds the upgrade's locks no longer than
 * the upgrade does, unless the parent dies first (then until the child
 * ends). Each upgrade runs on a thread of the library's own that takes no
 * signal (kept for later calls until the library is unloaded), while the calling thread waits with its
 * signals as the caller set them (SIGTERM ends a caller at once, even during a stalled call). A child forked
 * from a signal handler that interrupted the call has no part of the upgrade: its call fails with result 0
 * and touches nothing, and the parent's upgrade completes as if there had been no fork. A child may call
 * UpgradeFile16 itself. A signal handler must not jump out of the call
 * (longjmp): the upgrade's thread still writes its outcome there.
 * docs/datamend-upgrade.md tells what remains.
 *
 * Calls on one file, from any thread or process, wait for each other (an
 * flock of the file), each at most 5 seconds: past that the call leaves
 * *Result at 0 with the reason "project file is in use" and the file, which
 * stays untouched. Calls on other files from several threads work one
 * after another, but none waits for a call that is still waiting for its
 * file. A project file the caller may
 * not write, or one without any write permission, is not upgraded, nor is
 * a ".VOZ" or ".VOD" file the caller may not remove from its folder (no
 * write permission on the folder, or a folder with the sticky bit where
 * neither the file nor the folder is the caller's).
 *
 * The upgraded file keeps the project file's mode, access ACL and "user."
 * extended attributes, and its owner and group where the caller may set
 * them (root: both; another caller: the group, when it belongs to it); the
 * set-ID bits stay only with the owner (and the group). Where the owner or
 * the group cannot be kept and the file would then shut out the caller,
 * the owner (judged with the groups its account has; an owner without an
 * account cannot be judged) or the group's members, or let another group
 * in, the file is
 * not upgraded: *Result stays 0 with the reason "owner and mode cannot both
 * be kept" and the file is left as it was. Other hard links to the project
 * file keep its old content; a project file name that is a symbolic link
 * is refused.
 *
 * A project file that another program saves while the upgrade runs (a new
 * file renamed over its name, or the file written into, without the lock)
 * is kept: *Result stays 0 with the reason "the project file was replaced
 * during the upgrade", checked right before the upgrade would replace or
 * remove the name.
 *
 * A file whose "PROFILE.INI" declares more than 64 MiB, or holds more than
 * 65536 sections and lines (comments, blank lines and lines before the
 * first section do not count), is not upgraded either: its profile counts
 * as unreadable, and the reason names the file. The library never stores
 * a profile beyond either limit, counted on the text it would store. An
 * upgrade that would (it sets VERSION and adds a [FILEINFO] section when
 * there is none: up to 2 lines and 26 bytes plus NewVersion) is refused before the file is written, with the
 * reason "upgraded profile would pass the profile ceilings" and the file
 * left as it was. So what an upgrade stores can always be read again, but
 * a profile an upgrade left at a limit takes no longer NewVersion: a later
 * upgrade to a longer one is refused that way. Within both limits the
 * profile adds at most about three times its size plus 20 MiB to the memory
 * an upgrade takes, whatever its shape: the text is held about three times
 * (its own bytes, their parse, and the bytes being stored), and
 * each section and line held costs up to about 300 bytes however short it
 * is (65536 sections with names of 16 characters, 1.2 MiB of text, take
 * about 20 MiB).
 *
 * datamend-upgrade.md, which the install puts in share/doc/datamend/ of its
 * prefix (docs/ in the library's sources), tells all of this at length:
 * what is written where, who may read the backup copy, ownership, ACLs and
 * attributes, a file saved meanwhile, locks, leftovers, network shares,
 * the profile limits, and every reason a call can leave *Result at 0. */
DATAMEND_API void UpgradeFile16(const unsigned char* NewVersion, const unsigned char* OldVersion,
                                const unsigned char* FileSpec, unsigned char* Result);

/* The reason the calling thread's last UpgradeFile16 left its result at 0,
 * as a zero-terminated GBK text; empty after a call that completed. Owned by
 * the library and valid until the thread's next call. Never null. */
DATAMEND_API const char* UpgradeFile16LastError(void);

#ifdef __cplusplus
}
#endif

#endif /* DATAMEND_H */
