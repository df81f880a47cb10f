// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of velmora-batch for scripts and many machines, without running it: the split of a
// list into parts, the reading of a list of names, and the JSON record of a file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "batch/file_list.h"
#include "batch/json_report.h"
#include "batch/shard.h"

namespace velmora::batch {
namespace {

using Names = std::vector<std::string>;

TEST(Shard, HashAndPartsStayWhatEveryMachineComputes) {
  // The published FNV-1a test values, and parts worked out apart from this code: a machine with
  // another build of the tool must split a list the same way.
  EXPECT_EQ(path_hash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(path_hash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(path_hash("foobar"), 0x85944171f73967e8ull);
  struct Case {
    std::string path;
    uint32_t of2, of3, of10, of1000;
  } cases[] = {
      {"photos/img_0001.jpg", 1, 1, 3, 283},
      {"a.png", 2, 2, 7, 636},
      {"/data/x/IMG_20240101_120000.heic", 2, 2, 7, 648},
      {"l\xe9.png", 2, 3, 10, 978},  // bytes, whatever their encoding
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shard_of(c.path, 1), 1u) << c.path;
    EXPECT_EQ(shard_of(c.path, 2), c.of2) << c.path;
    EXPECT_EQ(shard_of(c.path, 3), c.of3) << c.path;
    EXPECT_EQ(shard_of(c.path, 10), c.of10) << c.path;
    EXPECT_EQ(shard_of(c.path, 1000), c.of1000) << c.path;
  }
}

TEST(Shard, NumberedNamesSpreadEvenlyOverTheParts) {
  Names files;
  for (int i = 0; i < 30000; ++i) files.push_back("DCIM/IMG_" + std::to_string(10000 + i) + ".JPG");
  for (uint32_t count : {2u, 3u, 4u, 7u, 10u}) {
    std::map<uint32_t, size_t> per_part;
    for (const std::string& f : files) per_part[shard_of(f, count)]++;
    ASSERT_EQ(per_part.size(), count) << count << " parts";
    EXPECT_EQ(per_part.begin()->first, 1u);
    const double even = double(files.size()) / count;
    for (auto [part, n] : per_part) {
      EXPECT_NEAR(double(n), even, even * 0.1) << "part " << part << " of " << count;
    }
  }
}

TEST(Shard, EveryFileIsInExactlyOnePartInItsOrder) {
  Names files;
  for (int i = 0; i < 200; ++i) files.push_back("in/" + std::to_string(i) + ".png");
  std::map<std::string, int> seen;
  for (uint32_t k = 1; k <= 3; ++k) {
    Names part = select_shard(files, {k, 3});
    // In the list's order: each name's position grows along the part.
    size_t last = 0;
    for (const std::string& f : part) {
      const size_t at = size_t(std::find(files.begin(), files.end(), f) - files.begin());
      EXPECT_TRUE(at >= last) << f;
      last = at;
      seen[f]++;
    }
  }
  EXPECT_EQ(seen.size(), files.size());
  for (auto [f, n] : seen) EXPECT_EQ(n, 1) << f;
  EXPECT_EQ(select_shard(files, {}), files);
}

TEST(Shard, ParsesKOfN) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t k, n;
  } cases[] = {
      {"1/1", true, 1, 1},
      {"2/3", true, 2, 3},
      {"3/3", true, 3, 3},
      {"01/03", true, 1, 3},
      {"1000000/1000000", true, 1000000, 1000000},
      {"0/3", false, 0, 0},  // a 0-based index
      {"4/3", false, 0, 0},
      {"1/0", false, 0, 0},
      {"0/0", false, 0, 0},
      {"1/1000001", false, 0, 0},
      {"99999999999/3", false, 0, 0},
      {"3", false, 0, 0},
      {"/3", false, 0, 0},
      {"1/", false, 0, 0},
      {"1/3/3", false, 0, 0},
      {"-1/3", false, 0, 0},
      {"+1/3", false, 0, 0},
      {" 1/3", false, 0, 0},
      {"1 /3", false, 0, 0},
      {"a/3", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    Shard s{9, 9};
    EXPECT_EQ(parse_shard(c.text, &s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s.index, c.k) << c.text;
      EXPECT_EQ(s.count, c.n) << c.text;
    } else {
      EXPECT_EQ(s.index, 9u) << c.text << ": changed on failure";
    }
  }
}

TEST(FileList, SplitsAsFindWritesNames) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    bool nul;
    Names names;
  } cases[] = {
      {"a.png\nb.png\n", false, {"a.png", "b.png"}},
      {"a.png\nb.png", false, {"a.png", "b.png"}},  // no line end after the last
      {"\n\na.png\n\n\nb.png\n\n", false, {"a.png", "b.png"}},
      {"", false, {}},
      {"\n", false, {}},
      // Nothing is trimmed: spaces, tabs and a carriage return are part of the name.
      {" a b.png \n\tc.png\r\n", false, {" a b.png ", "\tc.png\r"}},
      {"-o\n--size\n", false, {"-o", "--size"}},  // names, never options
      {"l\xe9.png\n\xff\xfe\n", false, {"l\xe9.png", "\xff\xfe"}},
      {"a.png\0b\nc.png\0"s, true, {"a.png", "b\nc.png"}},
      {"a.png\0\0b.png"s, true, {"a.png", "b.png"}},
      {"\0"s, true, {}},
      {"a.png\n"s, true, {"a.png\n"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_file_list(c.bytes, c.nul, "list"), c.names) << c.bytes;
  }
}

TEST(FileList, ANulByteInALineSuggestsMinusZero) {
  using namespace std::string_literals;
  try {
    split_file_list("a.png\nb.png\0c.png\0"s, false, "found.txt");
    FAIL() << "no error";
  } catch (const FileListError& e) {
    EXPECT_STREQ(e.what(),
                 "--files-from: 'found.txt': line 2 holds a NUL byte (give -0 for names separated "
                 "by NUL, as find -print0 writes them)");
  }
}

TEST(Json, TellsUtf8FromOtherBytes) {
  struct Case {
    const char* bytes;
    bool utf8;
  } cases[] = {
      {"", true},
      {"plain.png", true},
      {"\xc3\xa9t\xc3\xa9.jpg", true},         // é, two bytes
      {"\xe2\x82\xac.png", true},              // €, three
      {"\xf0\x9f\x93\xb7.png", true},          // 📷, four
      {"\xf4\x8f\xbf\xbf", true},              // U+10FFFF, the last
      {"\xe9t\xe9.jpg", false},                // Latin-1
      {"\xc3", false},                         // cut short
      {"\xe2\x82", false},
      {"\xc0\xaf", false},                     // "/" in two bytes
      {"\xe0\x80\xaf", false},                 // and in three
      {"\xed\xa0\x80", false},                 // a surrogate
      {"\xf4\x90\x80\x80", false},             // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},
      {"\x80", false},
      {"\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.utf8) << c.bytes;
}

TEST(Json, RecordsOfEachOutcome) {
  using engine::Outcome;
  engine::FileOutcome written;
  written.kind = Outcome::kWritten;
  written.size = {800, 600};
  written.format = GraphicClass::kJpegImage;
  engine::FileOutcome described = written;
  described.kind = Outcome::kDescribed;
  described.format = GraphicClass::kPortableNetworkGraphic;
  engine::FileOutcome broken;
  broken.kind = Outcome::kNotLoaded;
  broken.reason = "png: bad signature";
  engine::FileOutcome stopped;  // kInterrupted
  const std::string out = "o/a.png";

  struct Case {
    const char* what;
    std::string record, expected;
  } cases[] = {
      {"written", json_record("a.png", &out, written),
       R"({"input":"a.png","output":"o/a.png","width":800,"height":600,"format":"JPEG",)"
       R"("status":"written","reason":null})"},
      {"described", json_record("a.png", nullptr, described),
       R"({"input":"a.png","output":null,"width":800,"height":600,"format":"PNG",)"
       R"("status":"described","reason":null})"},
      {"not loaded", json_record("a.png", &out, broken),
       R"({"input":"a.png","output":"o/a.png","width":null,"height":null,"format":null,)"
       R"("status":"not-loaded","reason":"png: bad signature"})"},
      {"interrupted", json_record("a.png", &out, stopped),
       R"({"input":"a.png","output":"o/a.png","width":null,"height":null,"format":null,)"
       R"("status":"interrupted","reason":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.record, c.expected) << c.what;

  const std::pair<Outcome, const char*> words[] = {
      {Outcome::kWritten, "written"},         {Outcome::kNotLoaded, "not-loaded"},
      {Outcome::kNotStretched, "not-resized"}, {Outcome::kNotWritten, "not-written"},
      {Outcome::kInterrupted, "interrupted"}, {Outcome::kDescribed, "described"},
  };
  for (auto [kind, word] : words) EXPECT_STREQ(status_word(kind), word);
}

TEST(Json, NamesOfAnyBytesGiveJsonThatGivesThemBack) {
  engine::FileOutcome stopped;
  struct Case {
    std::string name;
    const char* input_field;  // what the record holds from "input" on, up to "output"
  } cases[] = {
      {"say \"hi\"\\.png", R"("input":"say \"hi\"\\.png",)"},
      {"tab\tnew\nline\x01\x1f\x7f.png", R"("input":"tab\tnew\nline\u0001\u001f\u007f.png",)"},
      {"\xc3\xa9t\xc3\xa9.jpg", "\"input\":\"\xc3\xa9t\xc3\xa9.jpg\","},  // UTF-8 stays as it is
      // Not UTF-8: every byte one Latin-1 character, and the field says so. The same bytes as
      // the UTF-8 name above would come out as different characters, never the same record.
      {"\xe9t\xe9.jpg", R"("input":"\u00e9t\u00e9.jpg","input_latin1":true,)"},
      {"\xc3\xa9\xff.jpg", R"("input":"\u00c3\u00a9\u00ff.jpg","input_latin1":true,)"},
      {"a\"\xff\\", R"("input":"a\"\u00ff\\","input_latin1":true,)"},
  };
  for (const Case& c : cases) {
    const std::string record = json_record(c.name, nullptr, stopped);
    EXPECT_EQ(record.find(c.input_field), 1u) << record;
  }
  // The output path is judged on its own: a folder in UTF-8 and a name that is not.
  const std::string out = "\xc3\xa9/\xe9.jpg";
  const std::string record = json_record("\xe9.jpg", &out, stopped);
  EXPECT_NE(record.find(R"("output":"\u00c3\u00a9/\u00e9.jpg","output_latin1":true,)"),
            std::string::npos)
      << record;
}

TEST(Json, AReasonThatIsNotUtf8GetsReplacementCharacters) {
  engine::FileOutcome failed;
  failed.kind = engine::Outcome::kNotWritten;
  failed.reason = "Unable to create file \"o/\xe9t\xc3\xa9.jpg\"";
  const std::string record = json_record("a", nullptr, failed);
  EXPECT_NE(record.find(R"("reason":"Unable to create file \"o/\ufffdt)" "\xc3\xa9" R"(.jpg\""})"),
            std::string::npos)
      << record;
  EXPECT_EQ(record.find("reason_latin1"), std::string::npos);
}

}  // namespace
}  // namespace velmora::batch
