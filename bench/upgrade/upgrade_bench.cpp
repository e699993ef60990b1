// The upgrade with the key "10.00" of a 20 MB .VOZ project file (100,000
// rows in mst_FBFX4), beside a floor measured in the same run: reading the
// file once, zlib-compressing once, at the writer's level, each member the
// upgrade stores, and writing the file once per rewrite the upgrade makes
// (each forced to disk, as the upgrade's are). A rewrite is any whole file
// written: the working copy, each rebuild of the archive, the backup copy,
// counted in the folders where the upgrade writes them.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench_floor.h"
#include "relocation.h"
#include "upgrade_bench_project.h"
#include "upgrade_test_support.h"

namespace {

using namespace projectdb;
using namespace projectdb::testing;
namespace fs = std::filesystem;

// Counts the files written where the upgrade writes them: each file closed
// after something was written to it in the watched folders (a file opened
// for writing only to hold a lock, or to be given its mode, is no
// rewrite), and in the
// working folders an upgrade makes in the project's folder while it runs
// (the working copy and every rebuild of the archive lie there). Those are
// watched from the moment they appear, by a thread of its own; the working
// copy, written first, takes long enough that its closing is always seen,
// and Take() tells whether it was.
class WrittenFiles {
 public:
  explicit WrittenFiles(std::string projectName)
      : projectName_(std::move(projectName)),
        written_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        made_(::inotify_init1(IN_CLOEXEC)),
        stop_(::eventfd(0, EFD_CLOEXEC)) {}
  ~WrittenFiles() {
    const uint64_t one = 1;
    (void)::write(stop_, &one, sizeof one);
    if (watcher_.joinable()) watcher_.join();
    ::close(stop_);
    ::close(made_);
    ::close(written_);
  }
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;

  void Watch(const std::string& folder) { ::inotify_add_watch(written_, folder.c_str(), kWrittenEvents); }
  // Watches `folder` and each working folder made in it.
  void WatchWithWorkingFolders(const std::string& folder) {
    Watch(folder);
    ::inotify_add_watch(made_, folder.c_str(), IN_CREATE);
    watcher_ = std::thread([this, folder] { WatchWorkingFolders(folder); });
  }

  struct Count {
    int files = 0;
    bool workingCopySeen = false;
  };
  Count Take() {
    Count count;
    // The files written to since they were opened, by watch and name, also
    // when renamed before they are closed (the backup copy is). The events
    // of successive writes to one file are merged into one.
    std::set<std::pair<int, std::string>> modified;
    std::set<uint32_t> modifiedMoves;  // cookies of renames of such files
    ForEachEvent(written_, [&](const inotify_event& e) {
      if (e.len == 0) return;
      if ((e.mask & IN_MODIFY) != 0) modified.emplace(e.wd, e.name);
      if ((e.mask & IN_MOVED_FROM) != 0 && modified.erase({e.wd, e.name}) != 0)
        modifiedMoves.insert(e.cookie);
      if ((e.mask & IN_MOVED_TO) != 0 && modifiedMoves.erase(e.cookie) != 0) modified.emplace(e.wd, e.name);
      if ((e.mask & IN_CLOSE_WRITE) == 0 || modified.erase({e.wd, e.name}) == 0) return;
      ++count.files;
      const std::lock_guard<std::mutex> lock(mutex_);
      if (workingFolders_.count(e.wd) != 0 && e.len > 0 && e.name == projectName_)
        count.workingCopySeen = true;
    });
    return count;
  }

 private:
  static constexpr std::string_view kWorkingFolderPrefix = ".~upgrade-";
  static constexpr uint32_t kWrittenEvents = IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;

  template <typename Each>
  static void ForEachEvent(int fd, Each each) {
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        each(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void WatchWorkingFolders(const std::string& folder) {
    pollfd fds[] = {{made_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
      const ssize_t n = ::read(made_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if ((e->mask & IN_ISDIR) == 0 || e->len == 0) continue;
        if (std::string_view(e->name).substr(0, kWorkingFolderPrefix.size()) != kWorkingFolderPrefix)
          continue;
        const int wd = ::inotify_add_watch(written_, (folder + "/" + e->name).c_str(), kWrittenEvents);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (wd >= 0) workingFolders_.insert(wd);
      }
    }
  }

  std::string projectName_;
  int written_;
  int made_;
  int stop_;
  std::thread watcher_;
  std::mutex mutex_;
  std::set<int> workingFolders_;  // watches of working folders in `written_`
};

// The project file as it is before each upgrade, and the members the
// upgrade stores, as it stores them; made once, removed at exit.
class Fixture {
 public:
  Fixture() {
    MakeUpgradeBenchProject(Source());
    fs::create_directories(BackupFolder());
  }
  ~Fixture() { fs::remove_all(dir_.path()); }

  std::string Source() const { return dir_.file("source.VOZ"); }
  std::string Project() const { return dir_.file("p.VOZ"); }
  std::string Converted() const { return dir_.file("p.JGCX"); }
  std::string FloorFile() const { return dir_.file("floor.JGCX"); }
  const std::string& Folder() const { return dir_.path(); }

  // What one upgrade stored: each member's bytes once per store.
  std::vector<Bytes> stored;
  int rewrites = 0;
  double upgradeSeconds = 0;

 private:
  TempDir dir_;
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

void BM_Upgrade(benchmark::State& state) {
  Fixture& f = TheFixture();
  WrittenFiles written(fs::path(f.Project()).filename().string());
  written.WatchWithWorkingFolders(f.Folder());
  written.Watch(BackupFolder());
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(f.Converted());
    fs::copy_file(f.Source(), f.Project(), fs::copy_options::overwrite_existing);
    written.Take();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!UpgradeFile16("23.00", "10.00", f.Project())) state.SkipWithError("not upgraded");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    const WrittenFiles::Count count = written.Take();
    f.rewrites = count.files;
    if (!count.workingCopySeen) state.SkipWithError("the working copy's writing was not seen");
    state.ResumeTiming();
  }
  // The members stored, in the form they were stored: st_ZJF4, st_GLJHZ_2,
  // stGCKK, the FBFX members and the profile twice.
  f.stored.clear();
  for (const StoredMember& m : MembersOf(f.Converted(), kPassword)) {
    if (m.name == "st_ZJF4" || m.name == "st_GLJHZ_2" || m.name == "stGCKK" || m.name == "mst_FBFX4" ||
        m.name == "qst_FBFX4") {
      f.stored.push_back(m.plain);
    } else if (m.name == "PROFILE.INI") {
      f.stored.push_back(m.plain);
      f.stored.push_back(m.plain);
    }
  }
  state.counters["rewrites"] = f.rewrites;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(f.Source())) / 1e6;
  f.upgradeSeconds = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Upgrade)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Floor(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<uint8_t> compressed;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint8_t> file = ReadWhole(f.Source());
    size_t total = 0;
    for (const Bytes& member : f.stored) total += RawDeflate(member, compressed);
    benchmark::DoNotOptimize(total);
    for (int rewrite = 0; rewrite < f.rewrites; ++rewrite) WriteSynced(f.FloorFile(), file);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rewrites"] = f.rewrites;
  // The target: at most 1.5.
  state.counters["upgrade_over_floor"] =
      f.upgradeSeconds / (seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The backup copies go below the program's folder: run from a copy in a
  // temporary folder.
  if (const auto status = RunFromTemporaryCopy(argv)) return *status;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
