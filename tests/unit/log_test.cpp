#include "app/log.h"

#include <gtest/gtest.h>

#include <string>

struct ByteOrderCase {
  Uint8 byte;
  const char* text;
  const char* name;
};

class ByteOrderTextTest : public ::testing::TestWithParam<ByteOrderCase> {};

TEST_P(ByteOrderTextTest, PrintableAsItIsOthersEscaped) {
  // Has to take the longest form, such as \x7f: four characters and the terminating null.
  char text[kByteOrderTextSize];
  formatByteOrder(GetParam().byte, text);
  EXPECT_EQ(std::string(text), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ByteOrderTextTest,
    ::testing::Values(
        ByteOrderCase{'l', "l", "LittleEndian"}, ByteOrderCase{'B', "B", "BigEndian"},
        ByteOrderCase{' ', " ", "Space"}, ByteOrderCase{'~', "~", "Tilde"},
        ByteOrderCase{'\\', "\\", "Backslash"}, ByteOrderCase{0x00, "\\x00", "Nul"},
        ByteOrderCase{0x0A, "\\x0a", "LineFeed"}, ByteOrderCase{0x1B, "\\x1b", "Escape"},
        ByteOrderCase{0x1F, "\\x1f", "BelowSpace"}, ByteOrderCase{0x7F, "\\x7f", "Delete"},
        ByteOrderCase{0x80, "\\x80", "HighBit"}, ByteOrderCase{0xFF, "\\xff", "AllOnes"}),
    [](const ::testing::TestParamInfo<ByteOrderCase>& info) { return info.param.name; });

namespace {

// The other fields are constant, so nbytesAuthProto serves as the record's serial number and shows
// a lost or swapped record.
std::string recordOf(Uint16 nbytesAuthProto) {
  return "Got connection!\n\tbyteOrder: l\n\tmajorVersion: 11\n\tminorVersion: 0\n"
         "\tnbytesAuthProto: " +
         std::to_string(nbytesAuthProto) + "\n\tnbytesAuthString: 0\n";
}

}  // namespace

// Each field in decimal at every width a 16-bit value takes, from 0 to
// 65535, each in its own line and place.
TEST(LogRecordTest, FieldsInDecimalAtEveryWidth) {
  for (Uint16 value : {0, 7, 10, 99, 100, 4096, 65535}) {
    const auto other = static_cast<Uint16>(65535 - value);
    ::testing::internal::CaptureStderr();
    queueClientPrefix(xConnClientPrefix{0x1B, value, other, value, other});
    flushLog();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Got connection!\n\tbyteOrder: \\x1b\n\tmajorVersion: " + std::to_string(value) +
                  "\n\tminorVersion: " + std::to_string(other) + "\n\tnbytesAuthProto: " +
                  std::to_string(value) + "\n\tnbytesAuthString: " + std::to_string(other) + "\n");
  }
}

// Queued records wait for the flush, and then go out whole and in the
// order queued, however many a wake makes: more than the queue holds are
// written as it fills, never dropped or reordered.
TEST(LogQueueTest, QueuedRecordsGoOutInOrderAtTheFlush) {
  for (int records : {2, 400}) {
    ::testing::internal::CaptureStderr();
    std::string expected;
    for (int i = 0; i < records; ++i) {
      queueClientPrefix(xConnClientPrefix{'l', 11, 0, static_cast<Uint16>(i), 0});
      expected += recordOf(static_cast<Uint16>(i));
      // Mixes plain lines among the records, so the order between both kinds is tested too: one
      // line for 2 records, 58 for 400.
      if (i % 7 == 0) {
        queueLogLine("bytes < sizeof(clauth)\n");
        expected += "bytes < sizeof(clauth)\n";
      }
    }
    // Taking the text ends the capture, so a second one has to start before the flush.
    const std::string beforeFlush = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    flushLog();
    const std::string afterFlush = ::testing::internal::GetCapturedStderr();
    // Only the short round must be silent until the flush; the long one may already have written a
    // part.
    if (records == 2) {
      EXPECT_EQ(beforeFlush, "");
    }
    EXPECT_EQ(beforeFlush + afterFlush, expected) << records << " records";
  }
}

// A failure that repeats is written once a second at the most, and its next
// line counts those left out since; the tick's wrap changes nothing.
TEST(RepeatedFailureTest, OneLineASecondWithTheCountLeftOut) {
  for (const Uint32 start : {Uint32{5}, Uint32{0xFFFFFF00u}}) {
    RepeatedFailure failure("Couldn't accept a client: accept: ");
    ::testing::internal::CaptureStderr();
    for (Uint32 ms = 0; ms < 2500; ms += 10) failure.report(start + ms, "Too many open files");
    flushLog();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Couldn't accept a client: accept: Too many open files\n"
              "Couldn't accept a client: accept: Too many open files (99 more not shown)\n"
              "Couldn't accept a client: accept: Too many open files (99 more not shown)\n")
        << start;
  }
}
