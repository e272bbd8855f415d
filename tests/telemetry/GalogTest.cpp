/*
 * Checks galog.json, the file that GalogCheckNewDay and GalogUpdateVersion keep in a given folder.
 * GalogCheckNewDay answers true the first time it sees a date and stores that date.
 * GalogUpdateVersion stores a version string and answers 0, 1 or 2. Each function rewrites the
 * whole file and keeps the other function's members. Content that is not an object with integer
 * date members counts as an empty object, and a folder that does not exist gets no file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/TempDir.h"
#include "telemetry/Galog.h"

namespace {

std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(Galog, FirstRunOfTheDayIsNewAndTheDateIsWrittenWithThreeSpaceIndent) {
    CTempDir dir;
    // The first call finds no file, so the date is new; the written text has members sorted by
    // name with a three-space indent.
    EXPECT_TRUE(GalogCheckNewDay(dir.Path().string(), {2026, 12, 15}));
    EXPECT_EQ(Read(dir / "galog.json"),
              "{\n"
              "   \"day\" : 15,\n"
              "   \"month\" : 12,\n"
              "   \"year\" : 2026\n"
              "}\n");
    // The same date again matches what is stored, so the answer turns false.
    EXPECT_FALSE(GalogCheckNewDay(dir.Path().string(), {2026, 12, 15}));
    // The next day counts again, and the version already stored stays.
    EXPECT_EQ(GalogUpdateVersion(dir.Path().string(), "1.0.0.3"), 0);
    // On the next day the date members are replaced while the version member written just before
    // survives the rewrite.
    EXPECT_TRUE(GalogCheckNewDay(dir.Path().string(), {2026, 12, 16}));
    EXPECT_EQ(Read(dir / "galog.json"),
              "{\n"
              "   \"day\" : 16,\n"
              "   \"month\" : 12,\n"
              "   \"version\" : \"1.0.0.3\",\n"
              "   \"year\" : 2026\n"
              "}\n");
}

TEST(Galog, UnreadableOrForeignContentCountsAsAnEmptyObject) {
    // Each entry must read as an empty object: an empty file, text that is not JSON, an array, a
    // string year, a fractional day, an object behind 70000 spaces, and an unfinished value nested
    // 3000 deep.
    const std::string cases[] = {"",
                                 "garbage",
                                 "[2026,12,15]",
                                 "{\"year\":\"2026\",\"month\":12,\"day\":15}",
                                 "{\"year\":2026,\"month\":12,\"day\":15.5}",
                                 std::string(70000, ' ') + "{}",
                                 "{\"year\":" + std::string(3000, '[')};
    for (const auto& text : cases) {
        CTempDir dir;
        Write(dir / "galog.json", text);
        // Only the first 40 characters label a failing case, so the long entries do not flood the
        // output.
        EXPECT_TRUE(GalogCheckNewDay(dir.Path().string(), {2026, 12, 15})) << text.substr(0, 40);
        EXPECT_FALSE(GalogCheckNewDay(dir.Path().string(), {2026, 12, 15})) << text.substr(0, 40);
    }
}

TEST(Galog, AMemberNameWithANulDoesNotShadowTheDate) {
    CTempDir dir;
    // The second member's name holds an escaped NUL, so it differs from month; the file has no
    // usable month, the first call counts as new, and the rewrite drops that member.
    Write(dir / "galog.json", "{\"day\":15,\"month\\u0000x\":\"1.0.0.3\",\"year\":2026}");
    EXPECT_TRUE(GalogCheckNewDay(dir.Path().string(), {2026, 12, 15}));
    EXPECT_FALSE(GalogCheckNewDay(dir.Path().string(), {2026, 12, 15}));
    EXPECT_EQ(Read(dir / "galog.json"), "{\n   \"day\" : 15,\n   \"month\" : 12,\n   \"year\" : 2026\n}\n");
}

TEST(Galog, VersionUpdateAnswersWhatChanged) {
    CTempDir dir;
    const std::string folder = dir.Path().string();
    EXPECT_EQ(GalogUpdateVersion(folder, "1.0.0.3"), 0);  // no file
    EXPECT_EQ(Read(dir / "galog.json"), "{\n   \"version\" : \"1.0.0.3\"\n}\n");
    // Answers are 0 when no version was stored, 2 when the stored version equals the given one,
    // and 1 when it differs and is replaced.
    EXPECT_EQ(GalogUpdateVersion(folder, "1.0.0.3"), 2);
    EXPECT_EQ(GalogUpdateVersion(folder, "1.0.0.4"), 1);
    EXPECT_EQ(GalogUpdateVersion(folder, "1.0.0.4"), 2);

    // A file with a date but no version answers 0 again, and the date members stay beside the new
    // version.
    Write(dir / "galog.json", "{\"year\":2026,\"month\":1,\"day\":2}");
    EXPECT_EQ(GalogUpdateVersion(folder, "1.0.0.4"), 0);  // version missing
    EXPECT_EQ(
        Read(dir / "galog.json"),
        "{\n   \"day\" : 2,\n   \"month\" : 1,\n   \"version\" : \"1.0.0.4\",\n   \"year\" : 2026\n}\n");
}

TEST(Galog, AFolderThatCannotBeWrittenLeavesNoFileAndDoesNotCrash) {
    CTempDir dir;
    // A path under folders that were never created; neither call may create them.
    const std::string missing = (dir / "no" / "such").string();
    // With no readable file the day counts as new, even though nothing can be stored.
    EXPECT_TRUE(GalogCheckNewDay(missing, {2026, 12, 15}));
    EXPECT_EQ(GalogUpdateVersion(missing, "1.0.0.3"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}
