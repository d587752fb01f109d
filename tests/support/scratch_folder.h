// A test fixture with a fresh folder of its own, and whole-file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

class ScratchFolderTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "quen_reference_XXXXXX";
        // mkdtemp overwrites the trailing X characters in place, so pattern holds the real folder
        // name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern + "/";
    }
    // Removes whatever the test left in the folder, then the folder.
    void TearDown() override {
        // The folder is emptied first because rmdir removes only empty folders.
        if (DIR* folder = opendir(dir.c_str())) {
            while (const dirent* entry = readdir(folder)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") std::remove((dir + name).c_str());
            }
            closedir(folder);
        }
        rmdir(dir.c_str());
    }
    // A failed ASSERT leaves only this method, not the test that called it.
    void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // An empty vector may have a null data(); the file is still created, or cut to zero
        // length, by the open.
        if (!bytes.empty()) {
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        // Buffered bytes may be written only here, so a write error can first show up on closing.
        ASSERT_EQ(std::fclose(f), 0);
    }
    std::vector<uint8_t> read_file(const std::string& path) {
        std::vector<uint8_t> bytes;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return bytes;
        // c is an int so that byte 0xFF stays distinct from EOF.
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
        std::fclose(f);
        return bytes;
    }
    std::string dir;
};
