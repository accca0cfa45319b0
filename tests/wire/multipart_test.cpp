/*
 * Exercises the multipart/form-data readers. Each case runs twice: once on a body held in memory,
 * and once on the same body spooled to a file whose parts are then copied into memory. Bodies are
 * built from ValuePart, FilePart and Closing, so every delimiter is "--XyZ" with CRLF line ends.
 * Each part yields a TParamStream whose name, file name, type, value and bytes are compared. Also
 * covered are how ReadRequestParams picks a reader from the content type, the form reader's
 * decoding, the stream's own seek/read/write rules, and the file reader's 1 MiB window and
 * 10000-part limit.
 */
#include "wire/multipart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"
#include "wire/request_fields.h"

namespace veltra {
namespace {

// The boundary "XyZ" from kContentType, with the two leading dashes that every delimiter line
// carries.
const std::string kDelimiter = "--XyZ";
const std::string kContentType = "multipart/form-data; boundary=XyZ";

// A part with a name only; the reader gives its text both as ParamValue and as the stream's bytes.
std::string ValuePart(const std::string& name, const std::string& value) {
  return kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
         value + "\r\n";
}

// A part with a file name and Content-Type; its content goes into the stream, and ParamValue stays
// empty.
std::string FilePart(const std::string& name, const std::string& file, const std::string& type,
                     const std::string& content) {
  return kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"; filename=\"" + file + "\"\r\nContent-Type: " + type + "\r\n\r\n" + content +
         "\r\n";
}

// The closing delimiter adds "--" after the boundary.
std::string Closing() { return kDelimiter + "--\r\n"; }

// A body written to a file of its own, removed with the object.
class BodyFile {
 public:
  // folder_ is declared before path_, so it is built first and path_ can be taken from it;
  // swapping the two members would read an unbuilt folder.
  explicit BodyFile(const std::string& body) : path_(folder_.path() / "body.bin") {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  veltra::testing::TempFolder folder_{"veltra-multipart-"};
  std::filesystem::path path_;
};

// The two ways a body reaches the reader: held in memory, or spooled to a file.
struct Reader {
  const char* name;
  // Reads body with the given delimiter into list and returns the part count.
  std::int32_t (*read)(const std::string& body, const std::string& delimiter, ParamList& list);
};
const Reader kReaders[] = {
    {"in memory",
     [](const std::string& body, const std::string& delimiter, ParamList& list) {
       return ReadMultipartParams(body, delimiter, list);
     }},
    {"from a file",
     [](const std::string& body, const std::string& delimiter, ParamList& list) {
       // The file is removed when file leaves this lambda, before the caller looks at the parts.
       BodyFile file(body);
       const std::int32_t count = ReadMultipartFile(file.path(), delimiter, list);
       // The streams refer to the file; take them into memory before it goes.
       for (auto& part : list) {
         // Bytes() is read in full and written back over the start, which turns the stream into an
         // in-memory copy; Rewind then leaves it at position 0 for the checks.
         const std::string bytes = part->Bytes();
         part->Seek(0);
         part->Write(bytes);
         part->Rewind();
       }
       return count;
     }},
};

TEST(Multipart, ValueThenFilePartKeepsBinaryContent) {
  // Thirteen bytes holding CRLF, NUL, a lone LF and a fragment of the delimiter; none of these may
  // end the file part.
  const std::string image("\xFF\xD8\r\n\0-Xy\n\x00\x01\r\n", 13);
  const std::string body =
      ValuePart("CP", "12") + FilePart("img", "a.jpg", "image/jpeg", image) + Closing();
  ParamList list;
  // An empty piece list with a multipart content type sends the body to the multipart reader.
  ASSERT_EQ(ReadRequestParams(kContentType, {}, body, list), 2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->ParamName, "CP");
  EXPECT_EQ(list[0]->ParamValue, "12");
  // A value part has no file name, and its text is also its stream bytes.
  EXPECT_EQ(list[0]->ParamFileName, "");
  EXPECT_EQ(list[0]->Bytes(), "12");
  // The stream comes back rewound.
  EXPECT_EQ(list[0]->Position(), 0u);
  EXPECT_EQ(list[1]->ParamName, "img");
  EXPECT_EQ(list[1]->ParamFileName, "a.jpg");
  EXPECT_EQ(list[1]->ParamType, "image/jpeg");
  // A file part leaves ParamValue empty; its data is only in the stream.
  EXPECT_EQ(list[1]->ParamValue, "");
  EXPECT_EQ(list[1]->Bytes(), image);
}

TEST(Multipart, Cases) {
  struct Expected { std::string name, file, type, value, bytes; };
  struct Case {
    const char* name;
    std::string body;
    std::vector<Expected> parts;
  };
  // Content with NUL and CRLF, to show that the file part is not cut at them.
  const std::string zeros("a\0b\r\n\0", 6);
  // Text before the first delimiter is dropped. Without a closing delimiter, the last part runs to
  // the end of the body, minus its final CRLF.
  const Case kCases[] = {
      {"binary bytes preserved", FilePart("f", "z.bin", "application/octet-stream", zeros) +
                                     Closing(),
       {{"f", "z.bin", "application/octet-stream", "", zeros}}},
      {"preamble skipped", "preamble text\r\n" + ValuePart("a", "1") + Closing(),
       {{"a", "", "", "1", "1"}}},
      {"no closing delimiter: last part to the end",
       ValuePart("a", "1") + kDelimiter + "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nlonger value\r\n",
       {{"a", "", "", "1", "1"}, {"b", "", "", "longer value", "longer value"}}},
      {"up to ten bytes after the last delimiter ignored",
       ValuePart("a", "1") + kDelimiter + "--\r\n123456",
       {{"a", "", "", "1", "1"}}},
      {"eleven bytes after the last delimiter make a part",
       ValuePart("a", "1") + kDelimiter + "--\r\n1234567",
       {{"a", "", "", "1", "1"}, {"", "", "", "", ""}}},
      {"empty file name is a value part", FilePart("f", "", "text/plain", "") + Closing(),
       {{"f", "", "text/plain", "", ""}}},
      {"empty content", ValuePart("a", "") + Closing(), {{"a", "", "", "", ""}}},
      {"lower-case disposition not recognised",
       kDelimiter + "\r\ncontent-disposition: form-data; name=\"a\"\r\n\r\nv\r\n" + Closing(),
       {{"", "", "", "v", "v"}}},
      {"semicolon cuts a quoted file name", FilePart("f", "a;b.txt", "text/plain", "xy") + Closing(),
       {{"f", "", "text/plain", "xy", "xy"}}},
      {"part without blank line", kDelimiter + "\r\nContent-Disposition: form-data; name=\"a\"\r\n" +
                                      Closing(),
       {{"a", "", "", "", ""}}},
      {"utf-8 name and value decoded",
       ValuePart("\xD9\x86\xD8\xA7\xD9\x85", "\xD8\xB9\xD9\x84\xDB\x8C") + Closing(),
       {{"\xD9\x86\xD8\xA7\xD9\x85", "", "", "\xD8\xB9\xD9\x84\xDB\x8C",
         "\xD8\xB9\xD9\x84\xDB\x8C"}}},
      {"non-utf-8 value kept as byte image", ValuePart("a", "\xE9t\xE9") + Closing(),
       {{"a", "", "", "\xC3\xA9t\xC3\xA9", "\xE9t\xE9"}}},
      {"no delimiter in body", "just text", {}},
      {"empty body", "", {}},
  };
  // The ten bytes "--\r\n123456" after the last delimiter are ignored. The eleven bytes of
  // "--\r\n1234567" yield an extra part with every field empty.
  for (const auto& reader : kReaders) {
    // An empty file name counts as a value part but keeps its Content-Type. A semicolon inside the
    // quoted file name likewise leaves no file name, so "xy" becomes the value.
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
      ParamList list;
      // "content-disposition" in lower case gives no name, yet the content is still read. A part
      // whose headers never end in a blank line has empty content.
      const std::int32_t count = reader.read(c.body, kDelimiter, list);
      // The returned count must match the list for both readers.
      ASSERT_EQ(count, static_cast<std::int32_t>(c.parts.size()));
      ASSERT_EQ(list.size(), c.parts.size());
      for (std::size_t i = 0; i < c.parts.size(); ++i) {
        EXPECT_EQ(list[i]->ParamName, c.parts[i].name) << "part " << i;
        EXPECT_EQ(list[i]->ParamFileName, c.parts[i].file) << "part " << i;
        EXPECT_EQ(list[i]->ParamType, c.parts[i].type) << "part " << i;
        EXPECT_EQ(list[i]->ParamValue, c.parts[i].value) << "part " << i;
        // A valid UTF-8 name and value pass through. A value that is not valid UTF-8 keeps its raw
        // bytes in the stream, while ParamValue maps each byte to the character of the same code,
        // as "\xE9" to "\xC3\xA9". A body with no delimiter, or an empty body, gives no parts.
        EXPECT_EQ(list[i]->Bytes(), c.parts[i].bytes) << "part " << i;
      }
    }
  }
}

TEST(Multipart, ReaderEmptiesTheListFirst) {
  ParamList list;
  // A stale entry put in beforehand must not survive either call.
  list.push_back(std::make_unique<TParamStream>());
  EXPECT_EQ(ReadMultipartParams(ValuePart("a", "1") + Closing(), kDelimiter, list), 1);
  EXPECT_EQ(list.size(), 1u);
  // An empty body clears the list and returns zero.
  EXPECT_EQ(ReadMultipartParams("", kDelimiter, list), 0);
  EXPECT_TRUE(list.empty());
}

TEST(ReadRequestParams, ContentTypes) {
  const std::string body = ValuePart("a", "1") + Closing();
  struct Case { const char* name; std::string content_type; std::int32_t count; };
  // The media type and "boundary" match without regard to case, and the value ends at ';'. Quotes
  // and a leading blank stay in the value, so those boundaries never match "--XyZ" and give zero
  // parts.
  const Case kCases[] = {
      {"plain boundary", kContentType, 1},
      {"upper-case type and parameter", "Multipart/Form-Data; BOUNDARY=XyZ", 1},
      {"boundary followed by more parameters", "multipart/form-data; boundary=XyZ; charset=x", 1},
      {"quoted boundary kept verbatim", "multipart/form-data; boundary=\"XyZ\"", 0},
      {"no boundary", "multipart/form-data", 0},
      {"boundary without =", "multipart/form-data; boundary", 0},
      {"other type", "text/plain; boundary=XyZ", 0},
      {"blank before boundary value kept", "multipart/form-data; boundary= XyZ", 0},
  };
  for (const auto& c : kCases) {
    ParamList list;
    EXPECT_EQ(ReadRequestParams(c.content_type, {}, body, list), c.count) << c.name;
    // No parts are left in the list when the count is zero.
    EXPECT_EQ(list.size(), static_cast<std::size_t>(c.count)) << c.name;
  }
}

TEST(ReadRequestParams, FormTestComesFirst) {
  const std::vector<std::string> pieces = {"a=1", "b=2"};
  ParamList list;
  // Because the content type contains the form media type, the pieces are read and the body is
  // not.
  EXPECT_EQ(ReadRequestParams("application/x-www-form-urlencoded; multipart/form-data; boundary=x",
                              pieces, "ignored", list),
            2);
  EXPECT_EQ(list[1]->ParamName, "b");
}

TEST(ReadFormParams, Cases) {
  struct Case { const char* name; std::string piece, param_name, value; };
  // Each piece is split at its first '=' and its value decoded once more. %XX bytes are read as
  // UTF-8 and %uXXXX as UTF-16 units, with surrogate pairs joined. A lone surrogate, or bytes that
  // are not UTF-8, become the replacement character, and malformed escapes stay as written. A
  // piece with no '=' gives an empty name and value.
  const Case kCases[] = {
      {"plain", "cp=12", "cp", "12"},
      {"further = in value", "t=a=b", "t", "a=b"},
      {"no =", "junk", "", ""},
      {"empty value", "a=", "a", ""},
      {"twice-encoded percent decoded again", "a=%41%D8%B9", "a", "A\xD8\xB9"},
      {"%u unit", "a=%u0639%u0644", "a", "\xD8\xB9\xD9\x84"},
      {"%u surrogate pair", "a=%uD83D%uDE00", "a", "\xF0\x9F\x98\x80"},
      {"lone surrogate replaced", "a=%uD83Dx", "a", "\xEF\xBF\xBDx"},
      {"broken escapes kept", "a=%zz%u12", "a", "%zz%u12"},
      {"invalid bytes replaced", "a=%FF", "a", "\xEF\xBF\xBD"},
      {"line break inside kept", "a=1\r\n2", "a", "1\r\n2"},
  };
  for (const auto& c : kCases) {
    ParamList list;
    ASSERT_EQ(ReadFormParams({c.piece}, list), 1) << c.name;
    EXPECT_EQ(list[0]->ParamName, c.param_name) << c.name;
    EXPECT_EQ(list[0]->ParamValue, c.value) << c.name;
    // Form values live in ParamValue only, and the stream stays empty.
    EXPECT_EQ(list[0]->Size(), 0u) << c.name;
    EXPECT_EQ(list[0]->ParamFileName, "") << c.name;
  }
}

TEST(ReadFormParams, FromRequestPiecesDecodesTwiceEncodedValue) {
  // RequestPieces decodes "%2541" to "%41", and ReadFormParams decodes that to "A"; each layer
  // removes one level of escaping.
  const auto pieces = RequestPieces("application/x-www-form-urlencoded", "v=%2541%2542", "");
  ParamList list;
  ASSERT_EQ(ReadFormParams(pieces, list), 1);
  EXPECT_EQ(list[0]->ParamValue, "AB");
}

TEST(TParamStream, StreamOperationsAndClear) {
  TParamStream s;
  s.ParamName = "n";
  // Write advances the position by the bytes written.
  s.Write("hello");
  EXPECT_EQ(s.Position(), 5u);
  s.Seek(1);
  // After Seek(1), the write overwrites two bytes in place rather than inserting.
  s.Write("EL");
  EXPECT_EQ(s.Bytes(), "hELlo");
  s.Rewind();
  EXPECT_EQ(s.Read(2), "hE");
  // Read gives at most what remains: three bytes of the ten asked for.
  EXPECT_EQ(s.Read(10), "Llo");
  s.Seek(100);
  // Seeking past the end stops at the size, 5.
  EXPECT_EQ(s.Position(), 5u);

  const veltra::testing::TempFolder folder;
  const auto path = folder.path() / "stream.bin";
  s.SaveToFile(path);
  std::ifstream in(path, std::ios::binary);
  std::string saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(saved, "hELlo");
  in.close();

  // Clear empties the bytes, resets the position and clears the name.
  s.Clear();
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_EQ(s.Position(), 0u);
  EXPECT_EQ(s.ParamName, "");
  // Saving into a folder that does not exist throws std::runtime_error.
  EXPECT_THROW(s.SaveToFile(folder.path() / "no-such-dir" / "x"),
               std::runtime_error);
}

// Delimiters and header lines that straddle the 1 MiB window of the file reader, and a
// part of nothing but line breaks, come out as the in-memory reader gives them.
TEST(Multipart, FileReaderAgreesAcrossItsWindow) {
  // One mebibyte, the window the file reader reads at a time.
  constexpr std::size_t kWindow = 1u << 20;
  std::vector<std::string> bodies;
  for (std::size_t shift : {1u, 2u, 3u, 5u, 40u}) {
    // The second delimiter starts `shift` bytes before the window's end.
    std::string first = FilePart("a", "a.bin", "x/y", "");
    // The 'q' filler goes before the part's trailing CRLF, so the whole first part is kWindow -
    // shift bytes. With shift 2, the next "--XyZ" has two bytes in the first window and three in
    // the second. With shift 40, the following header line crosses the edge instead.
    first.insert(first.size() - 2, std::string(kWindow - shift - first.size(), 'q'));
    bodies.push_back(first + ValuePart("b", "2") + Closing());
  }
  // More than three windows of bare line feeds followed by another part, then one window plus one
  // byte of carriage returns. Line ends are plentiful in these bodies, but none starts a
  // delimiter.
  bodies.push_back(FilePart("lines", "l.txt", "text/plain", std::string(3 * kWindow + 7, '\n')) +
                   ValuePart("after", "yes") + Closing());
  bodies.push_back(FilePart("crlf", "c.txt", "text/plain", std::string(kWindow + 1, '\r')) +
                   Closing());
  for (const auto& body : bodies) {
    ParamList expected;
    ParamList got;
    const std::int32_t count = ReadMultipartParams(body, kDelimiter, expected);
    BodyFile file(body);
    ASSERT_EQ(ReadMultipartFile(file.path(), kDelimiter, got), count);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i]->ParamName, expected[i]->ParamName) << i;
      EXPECT_EQ(got[i]->ParamFileName, expected[i]->ParamFileName) << i;
      EXPECT_EQ(got[i]->ParamType, expected[i]->ParamType) << i;
      EXPECT_EQ(got[i]->ParamValue, expected[i]->ParamValue) << i;
      EXPECT_EQ(got[i]->Size(), expected[i]->Size()) << i;
      // Comparing with == inside EXPECT_TRUE keeps a failure from printing megabyte values.
      EXPECT_TRUE(got[i]->Bytes() == expected[i]->Bytes()) << i;
    }
  }
}

TEST(Multipart, ReadingStopsAfterTenThousandParts) {
  std::string body;
  // 10005 parts are written, but both readers stop at 10000, so the last part kept is v9999.
  for (int i = 0; i < 10005; ++i) body += ValuePart("v" + std::to_string(i), "x");
  body += Closing();
  for (const auto& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    ParamList list;
    EXPECT_EQ(reader.read(body, kDelimiter, list), 10000);
    ASSERT_EQ(list.size(), 10000u);
    EXPECT_EQ(list.back()->ParamName, "v9999");
  }
}

TEST(Multipart, FileReaderStreamsReadFromTheFileInPieces) {
  // 2,500,000 filler bytes plus CRLF, NUL and "end", giving 2,500,006 bytes, more than two
  // windows.
  const std::string content = std::string(2500000, 'z') + std::string("\r\n\0end", 6);
  BodyFile file(FilePart("f", "big.bin", "application/octet-stream", content) + Closing());
  ParamList list;
  ASSERT_EQ(ReadMultipartFile(file.path(), kDelimiter, list), 1);
  const TParamStream& part = *list[0];
  EXPECT_EQ(part.Size(), content.size());
  std::string joined;
  std::size_t largest = 0;
  // The pieces joined must equal the content, and the largest piece must be exactly one window.
  part.ForEachPiece([&](std::string_view piece) {
    largest = std::max(largest, piece.size());
    joined += piece;
  });
  EXPECT_TRUE(joined == content);
  EXPECT_EQ(largest, 1u << 20);

  // Reading and writing the stream work as on a copy; a write takes the bytes in first.
  list[0]->Seek(content.size() - 3);
  // Seeking to three bytes before the end means Read(10) returns only "end".
  EXPECT_EQ(list[0]->Read(10), "end");
  list[0]->Seek(1);
  list[0]->Write("AB");
  // Overwriting bytes 1 and 2 keeps the size the same.
  EXPECT_EQ(list[0]->Bytes().substr(0, 4), "zABz");
  EXPECT_EQ(list[0]->Size(), content.size());
}

TEST(Multipart, FileReaderWithoutAFileYieldsNoParts) {
  ParamList list;
  list.push_back(std::make_unique<TParamStream>());
  const veltra::testing::TempFolder folder;
  // A missing body file yields zero parts and still clears the stale entry.
  EXPECT_EQ(ReadMultipartFile(folder.path() / "no-such-body", kDelimiter, list),
            0);
  EXPECT_TRUE(list.empty());
}

TEST(ReadRequestParams, ReadsASpooledBodyFromItsFile) {
  BodyFile file(ValuePart("CP", "15") + FilePart("img", "a.jpg", "image/jpeg", "JPG") + Closing());
  ParamList list;
  // When a file path is given, that file is read and the body string is not used.
  ASSERT_EQ(ReadRequestParams(kContentType, {}, "ignored when a file is given", list, file.path()),
            2);
  EXPECT_EQ(list[0]->ParamValue, "15");
  EXPECT_EQ(list[1]->Bytes(), "JPG");
}

}  // namespace
}  // namespace veltra
