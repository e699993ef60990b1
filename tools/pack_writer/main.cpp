// pack_writer: builds a pack file from a folder.
//
//   pack_writer [--store-all] [--store SUFFIX]... OUTPUT FOLDER
//
// Every file below FOLDER becomes an entry named by its relative path ("\"
// between folders). Entries are zlib-compressed unless --store-all is given
// or their name ends with one of the --store suffixes (compared ignoring the
// case of A..Z), e.g. --store .png --store .jpg for data that do not shrink.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "pack/entry_name.h"
#include "pack_builder.h"

namespace {

int Usage() {
  std::cerr << "usage: pack_writer [--store-all] [--store SUFFIX]... OUTPUT FOLDER\n";
  return 2;
}

bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() &&
         pack::SameEntryName(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

}  // namespace

int main(int argc, char** argv) {
  bool storeAll = false;
  std::vector<std::string> storeSuffixes;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--store-all") {
      storeAll = true;
    } else if (arg == "--store") {
      if (++i >= argc) return Usage();
      storeSuffixes.emplace_back(argv[i]);
    } else if (arg.starts_with("--")) {
      return Usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return Usage();

  const auto compress = [&](const std::string& name) {
    if (storeAll) return false;
    for (const std::string& suffix : storeSuffixes) {
      if (EndsWithIgnoringCase(name, suffix)) return false;
    }
    return true;
  };
  try {
    pack_writer::WritePack(positional[0], pack_writer::CollectFolder(positional[1], compress));
  } catch (const std::exception& e) {
    std::cerr << "pack_writer: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
