/*
 * Checks the two steps that make mail text fit for the telex: conversion of UTF-8 to code page 437
 * and the reading of HTML as plain text. The LineText cases share a fixture that builds a home
 * folder and loads the conversion table before each test body. The HTML cases need no table, so
 * they run without the fixture.
 */
#include "gateway/mail/mail_text.h"

#include <gtest/gtest.h>

#include "testing/fake_machine.h"
#include "testing/test_home.h"

namespace gateway {
namespace {

// The shipped LANGUAGE and conversion table in a fresh folder.
class LineTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the temporary folder is entered first, the home is built in it, and Load
    // then reads the table from there.
    fake_.EnterTempDir();
    tests::TestHome home;
    home.dataFiles = tests::kServerDataFiles;
    ASSERT_TRUE(home.Build());
    std::string why;
    ASSERT_EQ(line_.Load(&why), 0) << why;
  }
  pc::FakeMachine fake_;
  LineText line_;
};

TEST_F(LineTextTest, EveryCharacterGetsAFormTheTableTakes) {
  struct Case {
    const char* utf8;
    const char* cp437;
  };
  // Literals are split where a letter such as "e" follows a hex escape, which would otherwise take
  // it in as another digit. In the last case only the first and last letters are transliterated;
  // the "ó" stays as byte 0xA2.
  const Case cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\x81\xE1" "e"},  // code page 437 has them: the table converts them later
      {"\xE2\x80\x99 \xE2\x80\x9C\xE2\x80\x9D \xE2\x80\x93 \xE2\x80\xA6", "' \"\" - ..."},
      {"5 \xE2\x82\xAC", "5 EUR"},
      {"a\xC2\xA0" "b", "a b"},  // the non-breaking space
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80", "Privet mir"},
      {"*bold* 2^3", "-bold- 2'3"},
      {"a\x01" "b\r\nc\rd\te\n", "a b\nc\nd\te\n"},
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "L\xA2" "dz"},  // transliterated only where the code page lacks one
  };
  for (const Case& c : cases) {
    std::string out;
    std::string bad;
    ASSERT_EQ(line_.Convert(c.utf8, &out, &bad), 0) << c.utf8 << ": " << bad;
    EXPECT_EQ(out, c.cp437) << c.utf8;
    EXPECT_TRUE(line_.Takes(out)) << c.utf8;
  }
}

TEST_F(LineTextTest, WhatHasNoFormIsNamed) {
  struct Case {
    const char* utf8;
    const char* named;
  };
  const Case cases[] = {
      {"ok \xF0\x9F\x98\x80", "U+1F600"},  // an emoji
      {"\xE2\x98\x83", "U+2603 \"\xE2\x98\x83\""},
      {"cut \xC3", "0xC3, which is not UTF-8"},
      {"\xEF\xBF\xBD", "U+FFFD"},  // what a charset conversion left for a byte it could not read
  };
  for (const Case& c : cases) {
    // A preset value shows that a refused text leaves the output untouched.
    std::string out = "unchanged";
    std::string bad;
    EXPECT_EQ(line_.Convert(c.utf8, &out, &bad), -1) << c.utf8;
    EXPECT_NE(bad.find(c.named), std::string::npos) << c.utf8 << ": " << bad;
    EXPECT_EQ(out, "unchanged");
  }
}

TEST_F(LineTextTest, TelexTextIsWhatTheTableMakes) {
  std::string name;
  std::string bad;
  // Telex takes code page 437, so the name is converted first: "ü" becomes byte 0x81, then "UE".
  ASSERT_EQ(line_.Convert("J\xC3\xBCrgen M\xC3\xBCller", &name, &bad), 0) << bad;
  EXPECT_EQ(line_.Telex(name), "JUERGEN MUELLER");
}

TEST(HtmlToTextTest, EveryReferenceAndStructureBecomesText) {
  struct Case {
    const char* html;
    const char* text;
  };
  // The non-breaking space survives as C2 A0, while an unknown reference stays as written and an
  // unfinished tag vanishes.
  const Case cases[] = {
      {"<p>Caf&eacute; &amp; Bar</p>", "Caf\xC3\xA9 & Bar\n"},
      {"<html><head><title>t</title><style>p{x}</style><script>a<b</script></head><body>"
       "<p>Hello&nbsp;<b>World</b></p><div>line&#33;<br>two &#x41; &#8364;</div>"
       "<!-- <p>hidden</p> --><ul><li>one</li><li>two</li></ul></body></html>",
       "Hello\xC2\xA0World\nline!\ntwo A \xE2\x82\xAC\none\ntwo\n"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc\n"},
      {"a   \n\n  b &bogus; <b", "a b &bogus;\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlToText(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace gateway
