// The tap's decoder: the worked frames of the three protocols by name and
// field, answers read in the protocol of their request, noise and cut
// frames, and the summary of a trace. Frames with payloads are built by
// phone-sim's framing, which is written apart from the tap's.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "tap/tap_frames.h"
#include "tap/tap_summary.h"
#include "tap/tap_trace.h"
#include "wire/framing.h"

namespace odmtool {
namespace tap {
namespace {

// Reads whitespace-separated hex tokens and stops at the first token that is not hex; the cast
// keeps only the low byte of each value.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::istringstream in(hex);
  unsigned value;
  while (in >> std::hex >> value) out.push_back(static_cast<uint8_t>(value));
  return out;
}

// The frame is built by phone-sim's encoder, so a case fails if the tap's deframer disagrees with
// an encoder written apart from it.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& content) {
  return phonesim::FrameAnswer(content, phonesim::AnswerStyle::kFramed);
}

// Lays out one code byte, then the text, then the tail bytes, with no separator or terminator
// between them.
std::vector<uint8_t> WithText(uint8_t code, const std::string& text,
                              std::vector<uint8_t> tail = {}) {
  // Sized up front: GCC 12 misjudges an insert behind a one-byte vector.
  std::vector<uint8_t> content(1 + text.size() + tail.size(), code);
  // The vector already holds the code byte in every slot, so only the text and the tail need
  // copying over it.
  std::copy(text.begin(), text.end(), content.begin() + 1);
  std::copy(tail.begin(), tail.end(), content.begin() + 1 + static_cast<long>(text.size()));
  return content;
}

// Both directions of a line through the tap's deframers and tracer, as the
// relay feeds them.
class Line {
 public:
  // The clock moves by dt before the bytes are fed, so an answer sent with dt 0.0025 after its
  // request is 2.5 ms later. Each direction has its own deframer, but one tracer sees the chunks
  // of both directions in order, which lets it pair answers with requests.
  void Send(Dir dir, const std::vector<uint8_t>& bytes, double dt = 0.001) {
    t_ += dt;
    std::vector<Chunk> chunks;
    (dir == Dir::kToPhone ? toPhone_ : toHost_).Feed(bytes.data(), bytes.size(), t_, &chunks);
    for (const Chunk& c : chunks) records_.push_back(tracer_.FromChunk(c));
  }
  void Send(Dir dir, const std::string& hex, double dt = 0.001) { Send(dir, Bytes(hex), dt); }
  // Moves the clock on with no bytes and lets both deframers hand over whatever they still hold.
  // The tests call this with exactly kQuiet and expect pending bytes to come out, so the cut must
  // happen once the silence reaches kQuiet.
  void Quiet(double seconds) {
    t_ += seconds;
    std::vector<Chunk> chunks;
    toPhone_.CutIfQuiet(t_, kQuiet, &chunks);
    toHost_.CutIfQuiet(t_, kQuiet, &chunks);
    for (const Chunk& c : chunks) records_.push_back(tracer_.FromChunk(c));
  }
  const std::vector<Record>& records() const { return records_; }
  // Needs at least one record; the tests assert the record count before calling this.
  const Record& last() const { return records_.back(); }

  static constexpr double kQuiet = 0.25;

 private:
  LineDeframer toPhone_{Dir::kToPhone};
  LineDeframer toHost_{Dir::kToHost};
  Tracer tracer_;
  std::vector<Record> records_;
  double t_ = 0;
};

// An empty proto still keeps its space, which is why the unknown code in the first test shows as
// "request  UNKNOWN_0x42". The fields appear only when there are any.
std::string Shown(const Record& r) {
  std::string text = r.kind + " " + r.proto + " " + r.name;
  if (!r.fields.empty()) text += " " + r.fields.dump();
  text += " fcs=" + r.fcs;
  if (r.failure) text += " FAILED";
  return text;
}

TEST(TapDecodeTest, NamesTheWorkedRequestsWithTheirFields) {
  const std::vector<uint8_t> zan =
      Bytes("AB 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F3 16 7E");
  // Payloads full of flag and escape bytes: stuffed on the wire.
  const std::vector<uint8_t> payload = Bytes("7E 7D 7E 7D 7E 7D 7E 7D");
  std::vector<uint8_t> write = Bytes("01 12 34 56 00 08");
  write.insert(write.end(), payload.begin(), payload.end());
  std::vector<uint8_t> streamWrite = Bytes("07 78 56 34 12");
  streamWrite.insert(streamWrite.end(), payload.begin(), payload.end());
  const struct {
    std::vector<uint8_t> wire;
    std::string shown;
  } cases[] = {
      {Bytes("3A A1 6E 7E"), "request DIAG DIAG_DLOAD_F fcs=ok"},
      {Bytes("29 01 00 31 40 7E"), "request DIAG DIAG_CONTROL_F {\"mode\":1} fcs=ok"},
      {zan, "request DIAG DIAG_ZAN_CMD_F {\"subcommand\":\"0x28\"} fcs=ok"},
      {Bytes("7E 06 4E 95 7E"), "request BOOT CMD_NOP fcs=ok"},
      {Bytes("7E 07 C7 84 7E"), "request BOOT CMD_PREQ fcs=ok"},
      {Bytes("7E 20 74 0E CC 10 DF E4 7E"),
       "request BOOT CMD_BATCHECK {\"data\":\"740ECC10\"} fcs=ok"},
      {Framed(write), "request BOOT CMD_WRITE {\"address\":\"0x123456\",\"length\":8} fcs=ok"},
      {Framed(Bytes("05 00 80 00 00")),
       "request BOOT CMD_GO {\"segment\":\"0x0080\",\"offset\":\"0x0000\"} fcs=ok"},
      {Framed(WithText(0x01, "QCOM fast download protocol host", {2, 2, 1})),
       "request STREAM HELLO {\"version\":2,\"compatible\":2,\"features\":\"0x01\"} fcs=ok"},
      {Framed(streamWrite),
       "request STREAM STREAM_WRITE {\"address\":\"0x12345678\",\"length\":8} fcs=ok"},
      {Bytes("7E 15 54 B7 7E"), "request STREAM CLOSE fcs=ok"},
      {Bytes("7E 17 01 57 C6 7E"), "request STREAM SECURITY_MODE {\"mode\":1} fcs=ok"},
      {Bytes("7E 0B AB 4E 7E"), "request STREAM RESET fcs=ok"},
      {Bytes("7E 1B 03 E5 4C 7E"),
       "request STREAM OPEN_IMAGE {\"mode\":3,\"image\":\"QCSBL_IMG\"} fcs=ok"},
      {Framed(Bytes("1B 05 AA BB CC")),
       "request STREAM OPEN_IMAGE {\"mode\":5,\"image\":\"AMSS\",\"header_length\":3} fcs=ok"},
      {Framed(Bytes("19 01 AA BB")),
       "request STREAM PARTITION_TABLE {\"override\":1,\"length\":2} fcs=ok"},
      {Bytes("7E 21 BD 00 00 00 B1 4E 7E"), "request STREAM ERASE_BLOCK {\"block\":189} fcs=ok"},
      {Framed(Bytes("42 00")), "request  UNKNOWN_0x42 fcs=ok"},
  };
  // Each case starts on a fresh Line, so neither retry marking nor pairing with an earlier request
  // can change the name shown.
  for (const auto& c : cases) {
    Line line;
    line.Send(Dir::kToPhone, c.wire);
    // One frame in must give exactly one record, even when its payload is stuffed with flag and
    // escape bytes.
    ASSERT_EQ(line.records().size(), 1u) << c.shown;
    EXPECT_EQ(Shown(line.last()), c.shown);
    // bytes counts the frame as it was on the wire, flags and stuffing included, not the decoded
    // content.
    EXPECT_EQ(line.last().bytes, c.wire.size()) << c.shown;
  }
}

// Each case sends a request and then an answer, and checks that the answer is decoded in the
// request's protocol. The answer may come with or without its leading flag, as the first two cases
// show. A known code whose FCS does not match keeps its name and is marked failed.
TEST(TapDecodeTest, ReadsAnAnswerInTheProtocolOfItsRequest) {
  const struct {
    std::vector<uint8_t> request;
    std::vector<uint8_t> answer;
    std::string shown;
  } cases[] = {
      {Bytes("7E 06 4E 95 7E"), Bytes("7E 02 6A D3 7E"), "answer BOOT ACK fcs=ok"},
      {Bytes("7E 06 4E 95 7E"), Bytes("02 6A D3 7E"), "answer BOOT ACK fcs=ok"},
      {Bytes("7E 06 4E 95 7E"), Bytes("7E 03 00 07 17 5D 7E"),
       "answer BOOT NAK {\"reason\":7} fcs=ok FAILED"},
      {Framed(Bytes("22 00")), Bytes("7E 22 00 05 07 06 ED A8 7E"),
       "answer BOOT MODEL_ID {\"model_id\":\"0x50706\"} fcs=ok"},
      {Bytes("7E 21 BD 00 00 00 B1 4E 7E"), Framed(Bytes("22")),
       "answer STREAM BLOCK_ERASED fcs=ok"},
      {Framed(WithText(0x01, "QCOM fast download protocol host", {2, 2, 1})),
       Framed(WithText(0x02, "QCOM fast download protocol targ", {2, 2})),
       "answer STREAM HELLO_RESPONSE {\"version\":2,\"compatible\":2} fcs=ok"},
      {Framed(Bytes("19 00 AA")), Bytes("7E 1A 01 2F 76 7E"),
       "answer STREAM PARTITION_TABLE_RECEIVED {\"status\":1} fcs=ok FAILED"},
      {Framed(Bytes("19 00 AA")), Bytes("7E 1A 00 A6 67 7E"),
       "answer STREAM PARTITION_TABLE_RECEIVED {\"status\":0} fcs=ok"},
      {Bytes("7E 1B 03 E5 4C 7E"), Bytes("7E 1C 00 76 33 7E"),
       "answer STREAM OPENED_IMAGE {\"status\":0} fcs=ok"},
      {Bytes("7E 15 54 B7 7E"), Bytes("7E 16 CF 85 7E"), "answer STREAM CLOSED fcs=ok"},
      {Bytes("7E 15 54 B7 7E"), Framed(Bytes("08 00 10 00 00")),
       "answer STREAM BLOCK_WRITTEN {\"address\":\"0x00001000\",\"expected\":\"0x16\"} fcs=ok "
       "FAILED"},
      {Bytes("7E 15 54 B7 7E"), Framed(WithText(0x0E, "flash busy")),
       "answer STREAM LOG {\"text\":\"flash busy\"} fcs=ok FAILED"},
      {Bytes("3A A1 6E 7E"), Bytes("3A A1 6E 7E"), "answer DIAG DIAG_DLOAD_F fcs=ok"},
      {Bytes("3A A1 6E 7E"), Bytes("7E 03 00 06 9E 4C 7E"),
       "answer BOOT NAK {\"reason\":6} fcs=ok FAILED"},
      // A damaged answer of a known code keeps its name.
      {Bytes("3A A1 6E 7E"), Bytes("3A A1 6F 7E"), "answer DIAG DIAG_DLOAD_F fcs=bad FAILED"},
      {Bytes("7E 06 4E 95 7E"), Bytes("7E 02 6A D2 7E"), "answer BOOT ACK fcs=bad FAILED"},
  };
  for (const auto& c : cases) {
    Line line;
    line.Send(Dir::kToPhone, c.request);
    // The answer comes 2.5 ms after the request, which is the latency checked below.
    line.Send(Dir::kToHost, c.answer, 0.0025);
    ASSERT_EQ(line.records().size(), 2u) << c.shown;
    EXPECT_EQ(Shown(line.last()), c.shown);
    // The answer must name the request it answers, which is record 0 of this Line.
    EXPECT_EQ(line.last().answerTo, line.records()[0].name) << c.shown;
    EXPECT_NEAR(line.last().latencyMs, 2.5, 1e-6) << c.shown;
  }
}

// Every case first sends one request, so the tracer has an open request to pair an answer with.
// Bytes that form no whole frame must come out as an undecoded record, and the ACK that follows
// must still decode.
TEST(TapDecodeTest, NoiseAndCutFramesShowAsUndecodedAndDecodingGoesOn) {
  const struct {
    std::string what;
    std::vector<std::string> pieces;  // phone>host, 1 ms apart
    bool quiet;                       // the line then falls silent
    std::vector<std::string> shown;   // kind and name, or kind and hex
  } cases[] = {
      {"noise without a flag, cut when the line falls quiet",
       {"11 22 33 44"},
       true,
       {"undecoded 11 22 33 44"}},
      {"a cut answer, cut when the line falls quiet", {"7E 02 6A"}, true, {"undecoded 7E 02 6A"}},
      {"noise ended by the next answer's leading flag",
       {"11 22 33 7E 02 6A D3 7E"},
       false,
       {"undecoded 11 22 33 7E", "answer ACK"}},
      {"noise glued to an answer without a flag",
       {"55 66 77", "02 6A D3 7E"},
       false,
       {"undecoded 55 66 77", "answer ACK"}},
      {"a cut answer, then the whole answer",
       {"7E 02 6A", "7E 02 6A D3 7E"},
       false,
       {"undecoded 7E 02 6A 7E", "answer ACK"}},
      {"an escape at the end of a frame",
       {"7E 02 7D 7E", "7E 02 6A D3 7E"},
       false,
       {"undecoded 7E 02 7D 7E", "answer ACK"}},
      {"damaged bytes of no known code",
       {"7E 99 98 97 96 7E", "02 6A D3 7E"},
       false,
       {"undecoded 7E 99 98 97 96 7E", "answer ACK"}},
      {"an answer in pieces", {"7E", "02 6A", "D3", "7E"}, false, {"answer ACK"}},
      {"flags only", {"7E 7E 7E"}, true, {"undecoded 7E 7E 7E"}},
  };
  for (const auto& c : cases) {
    Line line;
    line.Send(Dir::kToPhone, "7E 06 4E 95 7E");
    for (const std::string& piece : c.pieces) line.Send(Dir::kToHost, piece);
    if (c.quiet) line.Quiet(Line::kQuiet);
    std::vector<std::string> shown;
    // Starts at 1 to skip the request; the expected lists hold only the phone>host records.
    for (size_t i = 1; i < line.records().size(); ++i) {
      const Record& r = line.records()[i];
      shown.push_back(r.kind + " " + (r.kind == "undecoded" ? r.hex : r.name));
    }
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}

// The fixed seed keeps all 200 rounds the same on every run. Each round has up to 39 noise bytes,
// about a quarter of them 0x7E, fed in chunks of 1 to 7 bytes.
TEST(TapDecodeTest, RandomBytesAreAllAccountedForAndFramesAmongThemStillDecode) {
  std::mt19937 random(519);
  const std::vector<uint8_t> ack = Bytes("7E 02 6A D3 7E");
  for (int round = 0; round < 200; ++round) {
    Line line;
    line.Send(Dir::kToPhone, "7E 06 4E 95 7E");
    size_t sent = 0;
    std::vector<uint8_t> noise(random() % 40);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random() % 4 == 0 ? 0x7E : random());
    std::vector<uint8_t> stream = noise;
    stream.push_back(0x7E);  // noise ends at a flag, so the answer stands alone
    stream.insert(stream.end(), ack.begin(), ack.end());
    for (size_t at = 0; at < stream.size();) {
      // Takes whichever is smaller, a random chunk size or the bytes left, so the last chunk never
      // runs past the end of the stream.
      const size_t n = std::min(stream.size() - at, static_cast<size_t>(1 + random() % 7));
      line.Send(Dir::kToHost, std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + n));
      at += n;
      sent += n;
    }
    // Flushes any noise the deframer still holds, so that every byte sent is counted in some
    // record.
    line.Quiet(Line::kQuiet);
    size_t traced = 0;
    // The sum over all records must equal the bytes sent, so no byte may be dropped or counted
    // twice when noise is split from a frame.
    for (size_t i = 1; i < line.records().size(); ++i) traced += line.records()[i].bytes;
    EXPECT_EQ(traced, sent) << "round " << round;
    EXPECT_EQ(line.last().kind + " " + line.last().name, "answer ACK") << "round " << round;
  }
}

// The second send has the same content, 100 ms later, with no answer in between, so it is marked
// as a retry with gapMs 100. The first answer comes 1.5 ms after the retry, which shows that
// latency is taken from the latest send. The second answer finds no open request and is marked
// extra.
TEST(TapDecodeTest, MarksARequestSentAgainAndPairsEachAnswerWithItsRequest) {
  Line line;
  const std::vector<uint8_t> write = Framed(Bytes("07 00 10 00 00 AA BB"));
  line.Send(Dir::kToPhone, write);
  line.Send(Dir::kToPhone, write, 0.100);  // no answer came: sent again
  line.Send(Dir::kToHost, Framed(Bytes("08 00 10 00 00")), 0.0015);
  line.Send(Dir::kToHost, Framed(Bytes("08 00 10 00 00")), 0.002);  // the late first answer
  line.Send(Dir::kToPhone, Framed(Bytes("07 00 20 00 00 CC")), 0.001);
  const std::vector<Record>& r = line.records();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_FALSE(r[0].retry);
  EXPECT_TRUE(r[1].retry);
  EXPECT_NEAR(r[1].gapMs, 100.0, 1e-6);
  EXPECT_EQ(r[2].answerTo, "STREAM_WRITE");
  EXPECT_NEAR(r[2].latencyMs, 1.5, 1e-6);
  EXPECT_FALSE(r[2].extra);
  EXPECT_TRUE(r[3].extra);
  // The same request code to a different address counts as a new request, not a retry.
  EXPECT_FALSE(r[4].retry);  // another address: a new request
  EXPECT_EQ(r[4].stage, "stream");
}

// The text form must show protocol, FCS state, size, latency, failure and raw bytes. A record
// written as JSON and read back must give the same text.
TEST(TapDecodeTest, TheTextAndJsonFormsCarryTheSameRecord) {
  Line line;
  line.Send(Dir::kToPhone, "7E 06 4E 95 7E");
  line.Send(Dir::kToPhone, "7E 06 4E 95 7E", 0.05);
  line.Send(Dir::kToHost, "7E 02 6A D2 7E", 0.002);
  const Record& answer = line.last();
  const std::string text = RecordText(answer, 0);
  EXPECT_NE(text.find("phone>host  BOOT    ACK  FCS BAD  5 B  answers CMD_NOP in 2.000 ms  FAILED  "
                      "[7E 02 6A D2 7E]"),
            std::string::npos)
      << text;
  EXPECT_NE(RecordText(line.records()[1], 0).find("CMD_NOP  fcs ok  5 B  RETRY"),
            std::string::npos);
  Record back;
  ASSERT_TRUE(RecordFromJson(RecordJson(answer, 0), &back));
  EXPECT_EQ(RecordText(back, 0), text);
}

// The records go through JSON lines and ReadTrace, so the summary is built from parsed records, as
// the trace-summary command builds it.
TEST(TapDecodeTest, SummarySumsUpRequestsStagesAndSilences) {
  Line line;
  line.Send(Dir::kToPhone, "7E 06 4E 95 7E");
  line.Send(Dir::kToPhone, "7E 06 4E 95 7E", 0.100);  // no answer: sent again
  line.Send(Dir::kToHost, "7E 02 6A D2 7E", 0.001);   // bad FCS
  line.Send(Dir::kToPhone, "7E 06 4E 95 7E", 0.001);  // sent again
  line.Send(Dir::kToHost, "7E 02 6A D3 7E", 0.003);
  line.Send(Dir::kToPhone, "7E 07 C7 84 7E", 0.001);
  line.Send(Dir::kToHost, "7E 02 6A D3 7E", 0.002);
  std::stringstream json;
  for (const Record& r : line.records()) json << JsonLine(RecordJson(r, 0));
  std::vector<Record> records;
  std::string error;
  ASSERT_TRUE(ReadTrace(json, &records, &error)) << error;
  const std::string text = SummaryText(records);
  const size_t row = text.find("\nCMD_NOP ");
  ASSERT_NE(row, std::string::npos) << text;
  long count, retries, unanswered, failed;
  double min, median, max;
  // The leading space in the format also matches the newline at row.
  ASSERT_EQ(std::sscanf(text.c_str() + row, " CMD_NOP %ld %ld %ld %ld %lf %lf %lf", &count,
                        &retries, &unanswered, &failed, &min, &median, &max),
            7)
      << text;
  // Three sends of CMD_NOP: the second and third are retries. The first was never answered, and
  // the bad FCS makes one answer failed.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(retries, 2);
  EXPECT_EQ(unanswered, 1);
  EXPECT_EQ(failed, 1);
  // CMD_NOP's two answers took 1 ms and 3 ms, so the median of 2 ms is the midpoint of the two.
  // CMD_PREQ's own 2 ms answer belongs to its own row.
  EXPECT_NEAR(min, 1.0, 1e-3);
  EXPECT_NEAR(median, 2.0, 1e-3);
  EXPECT_NEAR(max, 3.0, 1e-3);
  // Four requests of 5 bytes make 20 bytes host>phone, and three answers of 5 bytes make 15 bytes
  // phone>host.
  EXPECT_NE(text.find("Bytes: 20 host>phone, 15 phone>host"), std::string::npos) << text;
  EXPECT_NE(text.find("boot checks"), std::string::npos) << text;
  // The longest silence is the 100 ms wait before the first retry.
  EXPECT_NE(text.find("Longest silences:\n     100.000 ms"), std::string::npos) << text;

  // A line in the text form is refused, and the error names the line.
  std::stringstream human(RecordText(line.records()[0], 0));
  records.clear();
  EXPECT_FALSE(ReadTrace(human, &records, &error));
  EXPECT_NE(error.find("line 1 is not a JSON trace record"), std::string::npos) << error;
}

}  // namespace
}  // namespace tap
}  // namespace odmtool
