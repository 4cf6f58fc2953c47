// Configuration reader rules, on files written by the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "INIFile.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  // Load names the file after the process id so parallel test processes never share it, and
  // truncates it so each test reads only its own text.
  void Load(const std::string& text) {
    path_ = "/tmp/ini_test_" + std::to_string(getpid()) + ".ini";
    std::ofstream(path_, std::ios::trunc) << text;
    ASSERT_EQ(0, ini_.init(path_.c_str()));
  }
  void TearDown() override { unlink(path_.c_str()); }
  // Read turns a null result into "<null>" so a missing key can be compared as a string in
  // EXPECT_EQ.
  std::string Read(const char* sect, const char* key) {
    const char* v = ini_.read(sect, key);
    return v == nullptr ? "<null>" : v;
  }
  std::string path_;
  INIFile ini_;
};

TEST_F(IniFileTest, ValuesCommentsAndCase) {
  Load(
      "top=dropped\n"
      "[Crawler]\n"
      "a=value #comment\n"
      "b=value#comment\n"
      "url=http://h/x\n"
      "c =   value   # note\n"
      "d=x #one\t#two\n"
      "e=x // slashes\n"
      "f=\n"
      "g = # only a comment\n"
      "h=first\n"
      "h=second\n"
      "Log_File=/p\n"
      "  # indented=stored\n"
      "# real comment=no\n"
      "// also=no\n"
      "a=\n"
      "ab\n"
      "i=1\n"
      "\tsp = tabbed\t\r\n"
      "[ crawler ]\n"
      "a=spaced\n"
      "x=[sect]\n"
      "k=in sect\n");
  // The cases show that section and key names ignore case, that spaces inside the brackets stay
  // part of the section name, that the first of two equal keys wins, and that lines before any
  // section are dropped.
  struct Case {
    const char *sect, *key, *want;
  } cases[] = {
      {"crawler", "a", "value"},
      {"CRAWLER", "b", "value#comment"},
      {"crawler", "url", "http://h/x"},
      {"crawler", "c", "value"},
      {"crawler", "d", "x #one"},
      {"crawler", "e", "x"},
      {"crawler", "f", "<null>"},
      {"crawler", "g", "<null>"},
      {"crawler", "h", "first"},
      {"crawler", "log_file", "/p"},
      {"crawler", "  # indented", "<null>"},
      {"crawler", "# indented", "stored"},
      {"crawler", "# real comment", "<null>"},
      {"crawler", "i", "1"},
      {"crawler", "sp", "tabbed"},
      {"crawler", "top", "<null>"},
      {" crawler ", "a", "spaced"},
      {"sect", "k", "in sect"},
      {"crawler", "k", "<null>"},
  };
  // Streaming section and key names which case failed.
  for (const Case& c : cases) EXPECT_EQ(c.want, Read(c.sect, c.key)) << c.sect << "/" << c.key;
}

TEST_F(IniFileTest, LongLinesAreReadInPiecesOf510) {
  // "k=" and 508 letters fill the first piece; "z=after" is a line of its own.
  Load("[a]\nk=" + std::string(508, 'x') + "z=after\n");
  // The first piece stops after the 508 letters, so the value holds none of the following text.
  EXPECT_EQ(std::string(508, 'x'), Read("a", "k"));
  EXPECT_EQ("after", Read("a", "z"));
}

// read gives null both on an object never initialised and after close.
TEST_F(IniFileTest, NothingBeforeInitOrAfterClose) {
  INIFile fresh;
  EXPECT_EQ(nullptr, fresh.read("a", "b"));
  Load("[a]\nb=1\n");
  EXPECT_EQ("1", Read("a", "b"));
  ini_.close();
  EXPECT_EQ(nullptr, ini_.read("a", "b"));
}

// The message says why the file could not be opened.
TEST(IniFile, UnopenableFileFailsNamingTheCause) {
  char dir[] = "/tmp/ini_file_test.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  // Using a plain file as a directory makes open fail with ENOTDIR rather than ENOENT, giving a
  // second distinct cause.
  const std::string file = std::string(dir) + "/plain";
  std::ofstream(file) << "[a]\nb=1\n";
  const struct {
    std::string path;
    std::string cause;
  } cases[] = {
      {"/nonexistent/crawler.ini", "(2)No such file or directory"},
      {file + "/crawler.ini", "(20)Not a directory"},
  };
  for (const auto& c : cases) {
    INIFile ini;
    // The message goes to stderr, so it is captured around init and compared in full, including
    // the errno number and text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ini.init(c.path.c_str()));
    EXPECT_EQ("open inifile [" + c.path + "] error. -- " + c.cause + "\n",
              testing::internal::GetCapturedStderr());
    // A failed init leaves the reader answering null.
    EXPECT_EQ(nullptr, ini.read("a", "b"));
  }
  unlink(file.c_str());
  rmdir(dir);
}

}  // namespace
