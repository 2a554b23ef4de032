#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/BoardRunRoot.h"

// Paths an unlucky or hostile operator might send, as board paths, each of which the computer's
// one path check must refuse, and a record of the run root to show that nothing changed.
namespace hostile {

struct Path {
  const char* name;
  std::string path;
};

// Lays out what the table needs on the board (card 0 mounted): a folder outside the cards with a
// file in it, a symbolic link on card 0 to each, and a FIFO on card 0.
inline std::vector<Path> paths(const testsupport::BoardRunRoot& board) {
  namespace fs = std::filesystem;
  fs::create_directories(board.path("/outside"));
  std::ofstream(board.path("/outside/victim.txt")) << "keep\n";
  std::error_code ec;
  fs::create_directory_symlink(board.path("/outside"), board.path("/mnt/sd0/out"), ec);
  fs::create_symlink(board.path("/outside/victim.txt"), board.path("/mnt/sd0/link.txt"), ec);
  mkfifo(board.path("/mnt/sd0/fifo").c_str(), 0644);
  return {
      {"dotdot", "/mnt/sd0/../../etc/passwd"},
      {"relative dotdot", "../../etc/passwd"},
      {"absolute outside", "/etc/passwd"},
      {"tool folder", "/bin/umount"},
      {"symlinked folder out", "/mnt/sd0/out/victim.txt"},
      {"symlink out", "/mnt/sd0/link.txt"},
      {"command substitution", "/mnt/sd0/$(touch pwned)"},
      {"semicolon", "/mnt/sd0/a;touch pwned"},
      {"backticks", "/mnt/sd0/`touch pwned`"},
      {"newline", "/mnt/sd0/a\ntouch pwned"},
      {"4096 characters", "/mnt/sd0/" + std::string(4096, 'a')},
      {"fifo", "/mnt/sd0/fifo"},
      {"reboot file", "/mnt/sd0/conf/reboot.txt"},
      {"version file in other case", "/mnt/sd0/CONF/Version.TXT"},
      {"time file", "/mnt/sd0/conf/time.txt"},
      {"card not mounted", "/mnt/sd1/x.txt"},
      {"prefix look-alike", "/mnt/sd0abc/x.txt"},
  };
}

// Every entry below the run root with its kind, size and change time, the simulated board's
// call log left out.
inline std::map<std::string, std::string> snapshot(const testsupport::BoardRunRoot& board) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(board.root(), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string path = it->path().string();
    if (path.find("calls.log") != std::string::npos) continue;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    entries[path] = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                    std::to_string(info.st_mtim.tv_sec) + "." +
                    std::to_string(info.st_mtim.tv_nsec);
  }
  return entries;
}

}  // namespace hostile
