/*
 * Runs ReadAnswersFile on real files in a scratch folder and compares both of its results, the
 * returned message and the text it fills. One test walks file sizes across the limit, the other
 * gives it paths it must refuse. The text starts out non-empty, so old content left behind would
 * show.
 */
#include "answers_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "answers_file.h"
#include "util/temp_dir.h"

namespace {

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// A file of size bytes: comment lines of 64 bytes, the last one cut short.
std::string FileOfSize(size_t size) {
  // A line is 2 + 61 + 1 = 64 bytes, so 65536 is 1024 whole lines and one byte more adds a lone
  // "#".
  std::string text;
  while (text.size() < size) text += "# " + std::string(61, 'x') + "\n";
  text.resize(size);
  return text;
}

TEST(ReadAnswersFileTest, TheLimitIsTheLastSizeRead) {
  TTempDir scratch("answers_io");
  const std::string path = scratch.PathOf("answers");
  const std::string tooLarge = path + ": too large for an answers file (more than 65536 bytes)";
  // With reads of 16384 bytes, four fill the 65536 allowed and a fifth decides: it gets 0 bytes at
  // the limit and 1 just past it. Limit + 16385 leaves a byte unread and is refused all the same.
  struct TCase {
    size_t Size;
    bool Read;
  };
  // Around the limit and where the reader's reads end, also far beyond.
  for (const TCase& item : std::vector<TCase>{{0, true},
                                              {1, true},
                                              {MaxAnswersFileSize - 1, true},
                                              {MaxAnswersFileSize, true},
                                              {MaxAnswersFileSize + 1, false},
                                              {MaxAnswersFileSize + 2, false},
                                              {MaxAnswersFileSize + 16383, false},
                                              {MaxAnswersFileSize + 16384, false},
                                              {MaxAnswersFileSize + 16385, false},
                                              {10 * 1024 * 1024, false}}) {
    SCOPED_TRACE(item.Size);
    const std::string content = FileOfSize(item.Size);
    WriteFile(path, content);
    std::string text = "left over";
    const std::string problem = ReadAnswersFile(path, text);
    if (item.Read) {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(text, content);
    } else {
      EXPECT_EQ(problem, tooLarge);
      EXPECT_EQ(text, "");
    }
  }
}

TEST(ReadAnswersFileTest, WhatCannotBeReadIsNamedWithItsReason) {
  TTempDir scratch("answers_io");
  std::string text = "left over";
  EXPECT_EQ(ReadAnswersFile(scratch.PathOf("missing"), text),
            "cannot read " + scratch.PathOf("missing") + ": No such file or directory");
  EXPECT_EQ(text, "");
  EXPECT_EQ(ReadAnswersFile(scratch.Path().string(), text),
            scratch.Path().string() + ": not a regular file");
  // No writer opens this FIFO, so a blocking open for reading would wait here for good.
  const std::string fifo = scratch.PathOf("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadAnswersFile(fifo, text), fifo + ": not a regular file");
  const std::string zero = scratch.PathOf("zero");
  // The length is given because a C string would end at the zero byte: 12 characters, a line feed,
  // the zero and a line feed make 15.
  WriteFile(zero, std::string("hostname fw1\n\0\n", 15));
  EXPECT_EQ(ReadAnswersFile(zero, text), zero + ": not a text file (it holds a zero byte)");
  EXPECT_EQ(text, "");
}

}  // namespace
