// The memory headroom read from cgroup trees made for each case: the
// process's cgroup, the mount of its hierarchy, and the files at each level.
#include "native/posix/cgroup_memory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kV1Mount =
    "30 25 0:26 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n";
constexpr const char* kV2Mount = "29 25 0:25 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";

class CgroupTree {
 public:
  CgroupTree() {
    // In the folder the test runs in, the build tree's.
    std::string pattern = (fs::current_path() / "cgroup-tree-XXXXXX").string();
    root = mkdtemp(pattern.data());
  }
  ~CgroupTree() { fs::remove_all(root); }

  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(root + path).parent_path());
    std::ofstream(root + path) << text;
  }
  // The process's own cgroup and the mounts it sees.
  void process(const std::string& cgroup, const std::string& mountinfo) {
    write("/proc/self/cgroup", cgroup);
    write("/proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + mountinfo);
  }
  std::int64_t headroom() const { return cgroupMemoryHeadroom(root); }

 private:
  std::string root;
};

TEST(CgroupMemoryTest, V2TakesTheLowerOfMaxAndHighLessWhatIsCharged) {
  CgroupTree tree;
  tree.process("0::/app.slice/xrefuse.service\n", kV2Mount);
  tree.write("/sys/fs/cgroup/app.slice/xrefuse.service/memory.max", "33554432\n");
  tree.write("/sys/fs/cgroup/app.slice/xrefuse.service/memory.high", "max\n");
  tree.write("/sys/fs/cgroup/app.slice/xrefuse.service/memory.current", "1048576\n");
  EXPECT_EQ(tree.headroom(), 33554432 - 1048576);
  tree.write("/sys/fs/cgroup/app.slice/xrefuse.service/memory.high", "16777216\n");
  EXPECT_EQ(tree.headroom(), 16777216 - 1048576);
}

// A limit further up counts against what its whole subtree is charged.
TEST(CgroupMemoryTest, NestedLimitsGiveTheLeastHeadroomOnThePathUp) {
  CgroupTree tree;
  tree.process("0::/pod/container\n", kV2Mount);
  tree.write("/sys/fs/cgroup/pod/container/memory.max", "max\n");
  tree.write("/sys/fs/cgroup/pod/container/memory.current", "2000000\n");
  tree.write("/sys/fs/cgroup/pod/memory.max", "20000000\n");
  tree.write("/sys/fs/cgroup/pod/memory.current", "15000000\n");
  EXPECT_EQ(tree.headroom(), 5000000);
  tree.write("/sys/fs/cgroup/pod/container/memory.max", "3000000\n");
  EXPECT_EQ(tree.headroom(), 1000000);
  // Charged past its limit: no headroom, never less.
  tree.write("/sys/fs/cgroup/pod/memory.current", "25000000\n");
  EXPECT_EQ(tree.headroom(), 0);
}

TEST(CgroupMemoryTest, V1ReadsTheMemoryControllersHierarchy) {
  CgroupTree tree;
  tree.process("5:cpu,cpuacct:/other\n4:memory:/docker/abc\n0::/\n",
               kV1Mount + std::string(kV2Mount));
  tree.write("/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "67108864\n");
  tree.write("/sys/fs/cgroup/memory/docker/abc/memory.usage_in_bytes", "4194304\n");
  tree.write("/sys/fs/cgroup/memory/docker/memory.limit_in_bytes", "9223372036854771712\n");
  tree.write("/sys/fs/cgroup/memory/docker/memory.usage_in_bytes", "4194304\n");
  EXPECT_EQ(tree.headroom(), 67108864 - 4194304);
}

// In a container the mount's root is the container's own cgroup, which
// the mount point shows.
TEST(CgroupMemoryTest, AMountRootedAtTheProcesssCgroupIsItsLevel) {
  CgroupTree tree;
  tree.process("4:memory:/docker/abc\n",
               "30 25 0:26 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n");
  tree.write("/sys/fs/cgroup/memory/memory.limit_in_bytes", "33554432\n");
  tree.write("/sys/fs/cgroup/memory/memory.usage_in_bytes", "554432\n");
  EXPECT_EQ(tree.headroom(), 33000000);
}

struct NoLimitCase {
  const char* cgroup;
  const char* mountinfo;
  const char* maxText;  // the own cgroup's memory.max, or null for none
  const char* name;
};

class NoLimitTest : public ::testing::TestWithParam<NoLimitCase> {};

TEST_P(NoLimitTest, LeavesTheRoomAsItWas) {
  CgroupTree tree;
  tree.process(GetParam().cgroup, GetParam().mountinfo);
  tree.write("/sys/fs/cgroup/svc/memory.current", "1000\n");
  if (GetParam().maxText != nullptr)
    tree.write("/sys/fs/cgroup/svc/memory.max", GetParam().maxText);
  EXPECT_EQ(tree.headroom(), kNoMemoryLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, NoLimitTest,
    ::testing::Values(NoLimitCase{"0::/svc\n", kV2Mount, "max\n", "MaxEverywhere"},
                      NoLimitCase{"0::/svc\n", kV2Mount, nullptr, "NoLimitFile"},
                      NoLimitCase{"0::/svc\n", kV2Mount, "\n", "EmptyLimitFile"},
                      NoLimitCase{"0::/svc\n", "", "1000000\n", "NoCgroupMounted"},
                      NoLimitCase{"", kV2Mount, "1000000\n", "NoCgroupListed"},
                      NoLimitCase{"0::/svc\n",
                                  "29 25 0:25 /elsewhere /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                                  "1000000\n", "MountShowsAnotherPart"}),
    [](const ::testing::TestParamInfo<NoLimitCase>& info) { return info.param.name; });

// A mount rooted at a cgroup whose name only begins the process's (/pod
// of /pod-2) shows another part of the hierarchy, whatever lies where its
// path would lead.
TEST(CgroupMemoryTest, AMountOfANamesakePrefixShowsAnotherPart) {
  CgroupTree tree;
  tree.process("0::/pod-2/app\n", "29 25 0:25 /pod /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
  tree.write("/sys/fs/cgroup-2/app/memory.max", "1000000\n");
  tree.write("/sys/fs/cgroup-2/app/memory.current", "1000\n");
  EXPECT_EQ(tree.headroom(), kNoMemoryLimit);
}

// A line of /proc/self/cgroup without its two colons is passed over, and
// the process's own line after it is read.
TEST(CgroupMemoryTest, ALineWithoutItsTwoColonsIsPassedOver) {
  CgroupTree tree;
  tree.process("0:\n0::/svc\n", kV2Mount);
  tree.write("/sys/fs/cgroup/svc/memory.max", "1000000\n");
  tree.write("/sys/fs/cgroup/svc/memory.current", "1000\n");
  EXPECT_EQ(tree.headroom(), 999000);
}

TEST(CgroupMemoryTest, NoFilesAtAllMeansNoLimit) {
  EXPECT_EQ(cgroupMemoryHeadroom("/nonexistent-cgroup-root"), kNoMemoryLimit);
}

}  // namespace
