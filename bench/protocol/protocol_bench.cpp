// What framing costs per block: building a 4096-byte STREAM_WRITE and
// CMD_WRITE (CRC and stuffing) and deframing an answer of the same size.
// Every request is followed by at least one 1 ms poll, so the sum must stay
// well under 10 us. Run: protocol_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "protocol/DownloadProtocol.h"
#include "protocol/crc.h"
#include "protocol/framing.h"

namespace {

constexpr int kBlock = 4096;

// Random data holds about 32 bytes that need escaping per 4 KB; a block of
// flags is the worst case, every byte doubled.
void FillPayload(uint8_t* p, bool bWorstCase) {
  std::mt19937 rng(519);
  for (int i = 0; i < kBlock; ++i) {
    p[i] = bWorstCase ? 0x7E : static_cast<uint8_t>(rng());
  }
}

void BM_BuildStreamWrite(benchmark::State& state) {
  auto protocol = std::make_unique<DownloadProtocol>();
  FillPayload(protocol->Payload(), state.range(0) != 0);
  protocol->SetWriteAddress(0x00200000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol->BuildStreamRequest(STREAM_WRITE, kBlock, 0, 0));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_BuildStreamWrite)->Arg(0)->Arg(1)->ArgName("all_flags");

void BM_BuildLoaderWrite(benchmark::State& state) {
  auto protocol = std::make_unique<DownloadProtocol>();
  FillPayload(protocol->Payload(), false);
  protocol->SetWriteAddress(0x00200000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol->BuildDloadRequest(CMD_WRITE, kBlock));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_BuildLoaderWrite);

// A block-sized answer as received, deframed and tested; the copy back into
// the receive area is part of every real receive too.
void BM_DeframeBlockAnswer(benchmark::State& state) {
  auto protocol = std::make_unique<DownloadProtocol>();
  FillPayload(protocol->Payload(), state.range(0) != 0);
  int nFrame = protocol->BuildStreamRequest(STREAM_WRITE, kBlock, 0, 0);
  std::vector<uint8_t> wire(protocol->TransmitBuffer(), protocol->TransmitBuffer() + nFrame);
  std::vector<uint8_t> receive(PROTOCOL_BUFFER_SIZE);
  for (auto _ : state) {
    memcpy(receive.data(), wire.data(), wire.size());
    size_t n = DeframeAnswer(receive.data(), wire.size());
    benchmark::DoNotOptimize(IsIntactFrame(receive.data(), n));
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_DeframeBlockAnswer)->Arg(0)->Arg(1)->ArgName("all_flags");

// Framing plus deframing of one block: the whole per-block cost.
void BM_FrameAndDeframeBlock(benchmark::State& state) {
  auto protocol = std::make_unique<DownloadProtocol>();
  FillPayload(protocol->Payload(), false);
  std::vector<uint8_t> receive(PROTOCOL_BUFFER_SIZE);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int nFrame = protocol->BuildStreamRequest(STREAM_WRITE, kBlock, 0, 0);
    memcpy(receive.data(), protocol->TransmitBuffer(), static_cast<size_t>(nFrame));
    size_t n = DeframeAnswer(receive.data(), static_cast<size_t>(nFrame));
    benchmark::DoNotOptimize(IsIntactFrame(receive.data(), n));
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
  std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  // Percent of the 1 ms poll that follows every request.
  state.counters["pct_of_1ms_poll"] =
      100.0 * elapsed.count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrameAndDeframeBlock);

void BM_Crc(benchmark::State& state) {
  std::vector<uint8_t> data(kBlock);
  FillPayload(data.data(), false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ComputeCrc(data.data(), data.size()));
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Crc);

}  // namespace
