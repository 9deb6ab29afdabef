#include "native/posix/cgroup_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// Where a cgroup hierarchy is mounted: the cgroup at its root, and where
// that is in the file system.
struct CgroupMount {
  std::string root;
  std::string point;
};

// The files of one version's memory control: the limits at a level, and
// what is charged against them there.
struct MemoryFiles {
  std::vector<const char*> limits;
  const char* usage;
};

const MemoryFiles kV2Files = {{"memory.max", "memory.high"}, "memory.current"};
const MemoryFiles kV1Files = {{"memory.limit_in_bytes"}, "memory.usage_in_bytes"};

// The files are read with the C library's calls rather than a stream: with
// the descriptors used up, or none to spare, a read fails and reads as no
// limit.
bool readFile(const std::string& path, std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return false;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  const bool whole = std::feof(file) != 0;
  std::fclose(file);
  return whole;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The lines of a file; none if it cannot be read.
std::vector<std::string> fileLines(const std::string& path) {
  std::string text;
  return readFile(path, text) ? split(text, '\n') : std::vector<std::string>{};
}

bool lists(const std::string& commaList, const std::string& name) {
  const std::vector<std::string> names = split(commaList, ',');
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A count of bytes as a cgroup file writes it; false for "max" (no limit)
// or a file that cannot be read.
bool readBytes(const std::string& path, std::int64_t& bytes) {
  const std::vector<std::string> lines = fileLines(path);
  if (lines.empty() || lines[0].empty()) return false;
  const std::string& text = lines[0];
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE) return false;
  const auto most = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  bytes = static_cast<std::int64_t>(std::min(value, most));
  return true;
}

// The cgroup path of this process in the hierarchy that /proc/self/cgroup
// numbers 0 (v2) or whose controllers include memory (v1).
bool ownCgroup(const std::string& root, bool v2, std::string& path) {
  for (const std::string& line : fileLines(root + "/proc/self/cgroup")) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool matches =
        v2 ? line.compare(0, first, "0") == 0 && controllers.empty() : lists(controllers, "memory");
    if (!matches) continue;
    path = line.substr(second + 1);
    return true;
  }
  return false;
}

// The mount of cgroup v2, or of v1's memory controller, from
// /proc/self/mountinfo: its fourth and fifth fields are the root and the
// mount point; after " - " come the type, the source and the options.
bool memoryMount(const std::string& root, bool v2, CgroupMount& mount) {
  for (const std::string& line : fileLines(root + "/proc/self/mountinfo")) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::vector<std::string> fields = split(line.substr(0, dash), ' ');
    const std::vector<std::string> rest = split(line.substr(dash + 3), ' ');
    if (fields.size() < 5 || rest.size() < 3) continue;
    const bool matches =
        v2 ? rest[0] == "cgroup2" : rest[0] == "cgroup" && lists(rest[2], "memory");
    if (!matches) continue;
    mount = {fields[3], fields[4]};
    return true;
  }
  return false;
}

// The process's cgroup as a path below the mount point; false where the
// mount shows another part of the hierarchy.
bool belowMount(const CgroupMount& mount, const std::string& cgroup, std::string& relative) {
  if (mount.root == "/") {
    relative = cgroup == "/" ? "" : cgroup;
    return true;
  }
  if (cgroup.compare(0, mount.root.size(), mount.root) != 0) return false;
  relative = cgroup.substr(mount.root.size());
  return relative.empty() || relative[0] == '/';
}

// The headroom at one level; false where it sets no limit.
bool levelHeadroom(const std::string& directory, const MemoryFiles& files, std::int64_t& headroom) {
  std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  bool limited = false;
  for (const char* name : files.limits) {
    std::int64_t bytes = 0;
    if (!readBytes(directory + "/" + name, bytes)) continue;
    limit = std::min(limit, bytes);
    limited = true;
  }
  std::int64_t usage = 0;
  if (!limited || !readBytes(directory + "/" + files.usage, usage)) return false;
  headroom = std::max<std::int64_t>(limit - usage, 0);
  return true;
}

// The least headroom from the process's own cgroup up to the mount's root.
std::int64_t hierarchyHeadroom(const std::string& root, bool v2) {
  std::string cgroup;
  CgroupMount mount;
  std::string relative;
  if (!ownCgroup(root, v2, cgroup) || !memoryMount(root, v2, mount) ||
      !belowMount(mount, cgroup, relative)) {
    return kNoMemoryLimit;
  }
  const MemoryFiles& files = v2 ? kV2Files : kV1Files;
  std::int64_t least = kNoMemoryLimit;
  for (;;) {
    std::int64_t headroom = 0;
    if (levelHeadroom(root + mount.point + relative, files, headroom)) {
      least = least == kNoMemoryLimit ? headroom : std::min(least, headroom);
    }
    if (relative.empty()) break;
    relative.erase(relative.rfind('/'));
  }
  return least;
}

}  // namespace

// Where v1's memory controller is mounted it holds the limits, and v2's
// hierarchy has none; otherwise v2's does.
std::int64_t cgroupMemoryHeadroom(const std::string& root) {
  const std::int64_t v1 = hierarchyHeadroom(root, false);
  return v1 != kNoMemoryLimit ? v1 : hierarchyHeadroom(root, true);
}
