// Makes and describes project files for the tests of the C boundary with
// our own database code, so that the C callers themselves link nothing of
// ours but the library they load.
//
//   project_fixture make PATH VERSION [ROWS]
//     a project file holding every member an upgrade reads, writes or
//     renames, its profile's VERSION set to VERSION; with ROWS, mst_FBFX4
//     gets that many more rows, so that an upgrade of it takes a while
//   project_fixture set-profile PATH
//     stores the bytes of standard input as the file's PROFILE.INI, as
//     they are (enciphered where the file's extension asks for it)
//   project_fixture profile PATH
//     writes the bytes of the file's PROFILE.INI, deciphered, to standard
//     output
//   project_fixture describe PATH
//     one line per member, sorted by name:
//       PROFILE.INI <plain|enciphered> VERSION=<version>
//       <table> <plain|enciphered> fields=<n> rows=<n> first=<first field of each row, in stored order>
//               strings=<name:size of each string field> indexes=<index definition names>
//
// Paths are taken as UTF-8 and handed to the database in GBK. Exit status 0
// on success, 1 with a message on stderr otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "project_builder.h"
#include "reader/bexo_unpack.h"

namespace {

using namespace projectdb;

void Make(const std::string& path, const std::string& version, int64_t moreRows) {
  datamend_testing::ProjectBuilder project;
  TBexoMemTable& fbfx = datamend_testing::AddUpgradeMembers(project);
  for (int64_t i = 0; i < moreRows; ++i) {
    fbfx.Append();
    fbfx.FieldByName("bm").SetAsString("03" + std::to_string(1000000 + i));
    fbfx.FieldByName("mc").SetAsString("row " + std::to_string(i));
    fbfx.Post();
  }
  project.Save(path, version);
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

std::string DescribeTable(TMemTable& table) {
  std::vector<std::string> first;
  for (table.First(); !table.Eof(); table.Next()) first.push_back(table.Fields(0).AsString());
  std::vector<std::string> strings;
  for (const TFieldDef& def : table.FieldDefs()) {
    if (def.DataType == TFieldType::ftString) strings.push_back(def.Name + ":" + std::to_string(def.Size));
  }
  std::vector<std::string> indexes;
  for (const TIndexDef& def : table.IndexDefs()) indexes.push_back(def.Name);
  return "fields=" + std::to_string(table.FieldCount()) + " rows=" + std::to_string(first.size()) +
         " first=" + Joined(first) + " strings=" + Joined(strings) + " indexes=" + Joined(indexes);
}

void Describe(const std::string& path) {
  const std::string gbkPath = Utf8ToGbk(path);
  TBinaryStreamFormat format;
  ApplyBinFormatSettings(format);
  TBexoDatabase db;
  db.SetMemDataFormat(&format);
  db.SetDatabaseName(gbkPath);
  if (db.OpenArchiveFile(gbkPath) < 0) throw std::runtime_error("cannot open " + path);

  datamend::TBexoUnPack reader;
  reader.SetZipName(gbkPath);
  reader.OpenArchive();
  std::vector<std::string> lines;
  for (int32_t i = 0; i < reader.EntryCount(); ++i) {
    const std::string name = reader.EntryFullName(i);
    const char* cipher = reader.Entry(i).IsEncrypted() ? "enciphered" : "plain";
    if (name == TBexoCustomDatabase::kProfileMember) {
      lines.push_back(name + " " + cipher + " VERSION=" + db.Profile().GetValue("FILEINFO", "VERSION", ""));
      continue;
    }
    TMemTable table;
    table.Name = name;
    TMemberOutcome outcome = TMemberOutcome::NotRead;
    if (!db.LoadTable(table, &outcome) || outcome != TMemberOutcome::Loaded) {
      throw std::runtime_error("cannot load member " + name + " of " + path);
    }
    lines.push_back(name + " " + cipher + " " + DescribeTable(table));
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

// The database that reads and writes the profile; the archive password
// it uses is the one PrintProfile deciphers with.
struct ProfileDatabase : TBexoDatabase {
  using TBexoCustomDatabase::ArchivePassword;
};

void SetProfile(const std::string& path) {
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, n);
  ProfileDatabase db;
  db.SetDatabaseName(Utf8ToGbk(path));
  db.SetProfileText(text);
  db.WriteProfile();
}

void PrintProfile(const std::string& path) {
  const ProfileDatabase db;
  datamend::TBexoUnPack reader;
  reader.Password = db.ArchivePassword();
  reader.SetZipName(Utf8ToGbk(path));
  reader.OpenArchive();
  for (int32_t i = 0; i < reader.EntryCount(); ++i) {
    if (reader.EntryFullName(i) != TBexoCustomDatabase::kProfileMember) continue;
    datamend::TMemoryStream out;
    if (reader.ExtractIndexToStream(&out, i) != 1)
      throw std::runtime_error("cannot read the profile of " + path);
    std::fwrite(out.Data().data(), 1, out.Data().size(), stdout);
    return;
  }
  throw std::runtime_error("no profile in " + path);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "make") {
      Make(args[1], args[2], args.size() == 4 ? std::stoll(args[3]) : 0);
    } else if (args.size() == 2 && args[0] == "describe") {
      Describe(args[1]);
    } else if (args.size() == 2 && args[0] == "set-profile") {
      SetProfile(args[1]);
    } else if (args.size() == 2 && args[0] == "profile") {
      PrintProfile(args[1]);
    } else {
      std::fprintf(stderr,
                   "usage: project_fixture make PATH VERSION [ROWS] | describe PATH | set-profile PATH | "
                   "profile PATH\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "project_fixture: %s\n", e.what());
    return 1;
  }
  return 0;
}
