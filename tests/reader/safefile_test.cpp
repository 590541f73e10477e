// Fixed-name files in a shared directory: nothing planted there is written through.
#include "safefile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SafeFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/safefile_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        target = dir + "/idCard.bmp";
        victim = dir + "/victim";
        std::ofstream(victim) << "precious";
    }
    void TearDown() override
    {
        unlink(target.c_str());
        unlink(victim.c_str());
        rmdir((target + ".d").c_str());
        rmdir(dir.c_str());
    }
    std::string dir, target, victim;
};

TEST_F(SafeFileTest, WritesANewFile)
{
    ASSERT_TRUE(writeFileSafely(target.c_str(), "abc", 3));
    EXPECT_EQ(readAll(target), "abc");
}

TEST_F(SafeFileTest, ReplacesAnOlderCopyWhole)
{
    std::ofstream(target) << "a much longer older content";
    ASSERT_TRUE(writeFileSafely(target.c_str(), "new", 3));
    EXPECT_EQ(readAll(target), "new");
}

TEST_F(SafeFileTest, PlantedSymbolicLinkIsRemovedNotFollowed)
{
    ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
    ASSERT_TRUE(writeFileSafely(target.c_str(), "photo", 5));
    EXPECT_EQ(readAll(victim), "precious");
    struct stat st;
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readAll(target), "photo");
}

TEST_F(SafeFileTest, DanglingLinkIsRemovedNotFollowed)
{
    const std::string nowhere = dir + "/created-through-link";
    ASSERT_EQ(symlink(nowhere.c_str(), target.c_str()), 0);
    ASSERT_TRUE(writeFileSafely(target.c_str(), "x", 1));
    EXPECT_NE(access(nowhere.c_str(), F_OK), 0);
}

TEST_F(SafeFileTest, RefusesWhatCannotBeRemoved)
{
    EXPECT_LT(createFileSafely(""), 0);
    EXPECT_LT(createFileSafely(nullptr), 0);
    EXPECT_FALSE(writeFileSafely((dir + "/missing-dir/file").c_str(), "x", 1));
    // A directory at the name is left alone and the write fails.
    const std::string sub = target + ".d";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    EXPECT_LT(createFileSafely(sub.c_str()), 0);
}

}  // namespace
