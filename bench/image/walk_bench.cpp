// The block walk over a large image (64 MiB of data as Intel HEX, 16-byte
// records with an extended linear address record every 64 KiB) with a send
// action that only counts, side by side with `objcopy -I ihex -O binary` on
// the same file. Both figures are MB/s of HEX text (wall time, file in the
// page cache); the walk's peak memory growth is reported as well.
//
//   image_bench [--image_mb=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "protocol/DownloadProtocol.h"

namespace {

// Written once by main before any benchmark runs; both benchmarks read the same file, and removing
// it at the end relies on it being the only path used.
std::string g_hexPath;
std::string g_outPath;
// Set by WriteImage from ftell; the benchmarks report throughput as this many bytes per iteration,
// so the rates are MB/s of HEX text, not of data.
int64_t g_nHexBytes = 0;
// The walk's counted length must equal this exactly, or the walk benchmark is skipped as an error.
int64_t g_nDataBytes = 0;

// Builds one Intel HEX record: count, offset high then low, type, data, then a checksum byte that
// makes all the record's bytes sum to zero mod 256.
void AppendRecord(std::string& line, uint8_t byType, uint16_t wOffset, const uint8_t* pData,
                  int nCount) {
  static const char kDigits[] = "0123456789ABCDEF";
  uint8_t abyHead[4] = {static_cast<uint8_t>(nCount), static_cast<uint8_t>(wOffset >> 8),
                        static_cast<uint8_t>(wOffset), byType};
  uint8_t bySum = 0;
  line += ':';
  auto put = [&](uint8_t b) {
    line += kDigits[b >> 4];
    line += kDigits[b & 15];
    bySum = static_cast<uint8_t>(bySum + b);
  };
  for (uint8_t b : abyHead) put(b);
  for (int i = 0; i < nCount; ++i) put(pData[i]);
  // For the end-of-file record the bytes 00 00 00 01 sum to 1, so the checksum is FF, giving
  // ":00000001FF".
  put(static_cast<uint8_t>(-bySum));
  line += "\r\n";
}

bool WriteImage(const std::string& path, int64_t nDataBytes) {
  FILE* pFile = fopen(path.c_str(), "wb");
  if (pFile == nullptr) return false;
  std::mt19937 rng(519);
  std::string text;
  uint8_t abyData[16];
  for (int64_t nAddress = 0; nAddress < nDataBytes; nAddress += 16) {
    // At every 64 KiB boundary a type-4 record carries address bits 31..16 big-endian, so at
    // 0x10000 it holds 00 01; the data records then carry only the low 16 bits, cast at 297.
    if (nAddress % 0x10000 == 0) {
      const uint8_t abyUpper[2] = {static_cast<uint8_t>(nAddress >> 24),
                                   static_cast<uint8_t>(nAddress >> 16)};
      AppendRecord(text, 0x04, 0, abyUpper, 2);
    }
    for (uint8_t& b : abyData) b = static_cast<uint8_t>(rng());
    AppendRecord(text, 0x00, static_cast<uint16_t>(nAddress), abyData, 16);
    // Writing out about every MiB keeps the buffered text small whatever the image size.
    if (text.size() > (1 << 20)) {
      fwrite(text.data(), 1, text.size(), pFile);
      text.clear();
    }
  }
  AppendRecord(text, 0x01, 0, nullptr, 0);
  fwrite(text.data(), 1, text.size(), pFile);
  // The file was opened fresh with "wb", so the position after the last write is its total size.
  g_nHexBytes = ftell(pFile);
  return fclose(pFile) == 0;
}

// ru_maxrss is a high-water mark (KB on Linux); it never goes down.
long PeakRssKb() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_WalkHexBlocks(benchmark::State& state) {
  // Because the peak only rises, the difference at 339 shows only growth above this earlier peak,
  // and is zero if the walk stays under it.
  const long nRssBefore = PeakRssKb();
  int64_t nSent = 0;
  for (auto _ : state) {
    CImageFile file;
    if (!file.Open(g_hexPath.c_str())) {
      state.SkipWithError("cannot open the image");
      return;
    }
    DownloadProtocol protocol;
    // Reset each iteration so the check at 333 compares one walk's count, not a running total.
    nSent = 0;
    const int nResult = WalkHexBlocks(
        file, protocol,
        [&nSent](DownloadProtocol&, int nLength, uint8_t) {
          nSent += nLength;
          return WALK_CONTINUE;
        },
        nullptr);
    if (nResult != WALK_DONE || nSent != g_nDataBytes) {
      state.SkipWithError("walk did not see every byte");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * g_nHexBytes);
  state.counters["rss_growth_kB"] = static_cast<double>(PeakRssKb() - nRssBefore);
}

void BM_ObjcopyBinary(benchmark::State& state) {
  // Paths are single-quoted for the shell that system runs.
  const std::string command = "objcopy -I ihex -O binary '" + g_hexPath + "' '" + g_outPath + "'";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) {
      state.SkipWithError("objcopy failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * g_nHexBytes);
}

// Fixed iteration counts and real time give the run names "/iterations:5/real_time" and
// "/iterations:3/real_time" that main looks up.
BENCHMARK(BM_WalkHexBlocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ObjcopyBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps the throughput of every run so that main can print the ratio.
class CRateReporter : public benchmark::ConsoleReporter {
 public:
  CRateReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

// Removes the first --image_mb= flag from argv by shifting the rest down, so benchmark::Initialize
// never sees it; for "--image_mb=8" it returns 8, otherwise 64.
int64_t ParseImageMb(int& argc, char** argv) {
  int64_t nMb = 64;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--image_mb=", 11) == 0) {
      nMb = atoll(argv[i] + 11);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  return nMb;
}

}  // namespace

int main(int argc, char** argv) {
  g_nDataBytes = ParseImageMb(argc, argv) << 20;
  benchmark::Initialize(&argc, argv);
  const char* pszTmp = getenv("TMPDIR");
  const std::string base =
      std::string(pszTmp ? pszTmp : "/tmp") + "/odm-image-bench-" + std::to_string(getpid());
  g_hexPath = base + ".hex";
  g_outPath = base + ".bin";
  if (!WriteImage(g_hexPath, g_nDataBytes)) {
    fprintf(stderr, "cannot write %s\n", g_hexPath.c_str());
    return 1;
  }
  printf("image: %lld MiB of data, %.1f MB of HEX text\n",
         static_cast<long long>(g_nDataBytes >> 20), g_nHexBytes / 1e6);
  // Flushed so this line shows before the library's own console output.
  fflush(stdout);
  CRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  remove(g_hexPath.c_str());
  remove(g_outPath.c_str());
  // A name that does not match adds a 0 through operator[], which turns off the ratio line below.
  const double dWalk = reporter.rates["BM_WalkHexBlocks/iterations:5/real_time"];
  const double dObjcopy = reporter.rates["BM_ObjcopyBinary/iterations:3/real_time"];
  if (dWalk > 0 && dObjcopy > 0) {
    printf("\nwalk %.0f MB/s, objcopy %.0f MB/s of HEX text: %.2fx objcopy's speed\n", dWalk / 1e6,
           dObjcopy / 1e6, dWalk / dObjcopy);
  }
  // This peak covers the whole process, including writing the image and every benchmark run.
  printf("peak resident memory of this process: %.1f MB for %.1f MB of HEX text\n",
         PeakRssKb() / 1024.0, g_nHexBytes / 1e6);
  fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
