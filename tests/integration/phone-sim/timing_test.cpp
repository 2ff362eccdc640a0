// Answer delays and the line rate hold answers back; nothing comes early.
#include <gtest/gtest.h>

#include "phone_fixture.h"

namespace phonetest {
namespace {

using phonesim::Mode;
using Clock = std::chrono::steady_clock;

milliseconds TimeExchange(HostLine* host, const Bytes& request, Bytes* answer) {
  const auto start = Clock::now();
  *answer = host->Exchange(request, milliseconds(10000));
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST_F(PhoneTest, AnswerDelayHoldsBackThatRequestOnly) {
  StartPhone(Mode::kBoot);
  m_phone->SetAnswerDelay("CMD_PREQ", 400);
  Bytes answer;
  EXPECT_GE(TimeExchange(m_host.get(), Hex("7E 07 C7 84 7E"), &answer).count(), 400);
  EXPECT_EQ(ToHex(answer), "7E 02 6A D3 7E");
  // Other requests go at full speed, so this one has its answer at once.
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 06 4E 95 7E"))), "7E 02 6A D3 7E");
}

TEST_F(PhoneTest, LineRateCostsTheBytesTime) {
  StartPhone(Mode::kStream);
  m_phone->SetLineRate(2000);
  Bytes content = Hex("1B 03");
  ASSERT_FALSE(m_host->Exchange(HostFrame(content)).empty());
  content = Hex("07 00 00 00 00");
  content.resize(1000, 0x11);
  Bytes answer;
  // 1000 data bytes and the answer at 2000 bytes a second: half a second.
  EXPECT_GE(TimeExchange(m_host.get(), HostFrame(content), &answer).count(), 500);
  EXPECT_TRUE(Unframe(answer, &content));
}

}  // namespace
}  // namespace phonetest
