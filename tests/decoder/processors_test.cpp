// The processors a cgroup CPU quota allows, read from a made-up cgroup tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "processors.h"

namespace {

// Describes one cgroup tree as data, with the processor count expected from it. The test writes
// the files of a case with write_file below a directory named after the case, then passes that
// directory and the membership text to cgroup_quota_processors. Names must therefore differ and be
// usable as folder names, or cases would mix their files.
struct QuotaCase {
    const char* name;
    const char* membership;  // as /proc/self/cgroup shows it
    std::vector<std::pair<std::string, std::string>> files;  // below the root: path, first line
    // 0 stands for no quota found.
    unsigned expected;
};

// The folders come first because opening a stream does not create them. The temporary stream
// closes at the end of its statement, so the line is on file before the quota is read.
void write_file(const std::filesystem::path& path, const std::string& line) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << line << "\n";
}

TEST(Processors, CgroupQuotaIsTheTightestFromTheGroupUp) {
    // A quota counts as quota over period, rounded up: 250000 / 100000 is 2.5, so 3. Where several
    // apply, the smallest wins.
    const std::vector<QuotaCase> cases = {
        {"v2 own group, rounded up", "0::/a/b\n", {{"a/b/cpu.max", "150000 100000"}}, 2},
        {"v2 quota on a parent", "0::/a/b\n",
         {{"a/b/cpu.max", "max 100000"}, {"a/cpu.max", "200000 100000"}}, 2},
        {"v2 tighter below", "0::/a/b\n",
         {{"a/b/cpu.max", "100000 100000"}, {"a/cpu.max", "400000 100000"}}, 1},
        {"v2 at the top", "0::/\n", {{"cpu.max", "300000 100000"}}, 3},
        {"v2 none", "0::/a\n", {{"a/cpu.max", "max 100000"}}, 0},
        {"v2 line after v1 lines", "9:name=systemd:/\n1:cpuset:/\n0::/s\n",
         {{"s/cpu.max", "250000 100000"}}, 3},
        {"v1 own group", "4:cpu,cpuacct:/g\n0::/\n",
         {{"cpu/g/cpu.cfs_quota_us", "250000"}, {"cpu/g/cpu.cfs_period_us", "100000"}}, 3},
        {"v1 none", "1:cpu:/\n", {{"cpu/cpu.cfs_quota_us", "-1"}, {"cpu/cpu.cfs_period_us", "100000"}}, 0},
        {"v1 group hidden by a container's mount", "1:cpu:/docker/x\n",
         {{"cpu/cpu.cfs_quota_us", "100000"}, {"cpu/cpu.cfs_period_us", "100000"}}, 1},
        {"v1 not the cpuset or cpuacct controller", "2:cpuset:/g\n3:cpuacct:/g\n",
         {{"cpu/g/cpu.cfs_quota_us", "100000"}, {"cpu/g/cpu.cfs_period_us", "100000"}}, 0},
        {"both versions: the tighter", "1:cpu:/g\n0::/g\n",
         {{"cpu/g/cpu.cfs_quota_us", "400000"},
          {"cpu/g/cpu.cfs_period_us", "100000"},
          {"g/cpu.max", "200000 100000"}},
         2},
        {"no files, odd lines", "garbage\n0:\n::\n", {}, 0},
    };
    std::string pattern = testing::TempDir() + "quen_cgroups_XXXXXX";
    // mkdtemp replaces the X's in place, so pattern names the new folder from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    for (const QuotaCase& c : cases) {
        const std::filesystem::path root = std::filesystem::path(pattern) / c.name;
        // The listed paths must stay relative, since joining an absolute one would discard root. A
        // case without files leaves root uncreated.
        for (const auto& [path, line] : c.files) write_file(root / path, line);
        EXPECT_EQ(quen::cgroup_quota_processors(root.string(), c.membership), c.expected) << c.name;
    }
    std::filesystem::remove_all(pattern);
}

}  // namespace
