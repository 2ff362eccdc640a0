// Intel HEX parsing by the library's block walk against the two decoders of
// the system (objcopy and srec_cat), on the same file in the same run, as
// MB/s of HEX text and as ratios; then the walk's peak memory for images of
// growing size, each walked in a child process of its own so that one
// size's memory does not hide the next one's.
//
//   hex_tools_bench [--mb N] [--rounds R] [--json]   (defaults: 32 MiB of data, best of 3)
//
// With --json the figures come as one JSON object on stdout (the text goes
// to stderr): hex_walk_mbps, objcopy_mbps, srec_cat_mbps, walk_vs_objcopy,
// walk_vs_srec_cat, and peak_kb, a list of {"mib", "kb"} by image size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_output.h"
#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "protocol/DownloadProtocol.h"

namespace {

using Clock = std::chrono::steady_clock;

void AppendRecord(std::string& text, uint8_t type, uint16_t offset, const uint8_t* data, int n) {
  static const char kDigits[] = "0123456789ABCDEF";
  uint8_t sum = 0;
  auto put = [&](uint8_t b) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
    sum = static_cast<uint8_t>(sum + b);
  };
  text += ':';
  put(static_cast<uint8_t>(n));
  put(static_cast<uint8_t>(offset >> 8));
  put(static_cast<uint8_t>(offset));
  put(type);
  for (int i = 0; i < n; ++i) put(data[i]);
  put(static_cast<uint8_t>(-sum));
  text += "\r\n";
}

// 32-byte data records with an extended linear address record every 64 KiB,
// as image files come; returns the HEX text's size in bytes.
long WriteImage(const std::string& path, long dataBytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return -1;
  std::mt19937 rng(519);
  std::string text;
  uint8_t data[32];
  for (long address = 0; address < dataBytes; address += 32) {
    if (address % 0x10000 == 0) {
      const uint8_t upper[2] = {static_cast<uint8_t>(address >> 24),
                                static_cast<uint8_t>(address >> 16)};
      AppendRecord(text, 4, 0, upper, 2);
    }
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    AppendRecord(text, 0, static_cast<uint16_t>(address), data, 32);
    if (text.size() > (1u << 20)) {
      fwrite(text.data(), 1, text.size(), file);
      text.clear();
    }
  }
  AppendRecord(text, 1, 0, nullptr, 0);
  fwrite(text.data(), 1, text.size(), file);
  const long size = ftell(file);
  fclose(file);
  return size;
}

// Walks the whole file; returns the data bytes the send action saw.
long Walk(const std::string& path) {
  CImageFile file;
  if (!file.Open(path.c_str())) return -1;
  DownloadProtocol protocol;
  long sent = 0;
  const int result = WalkHexBlocks(
      file, protocol,
      [&sent](DownloadProtocol&, int length, uint8_t) {
        sent += length;
        return WALK_CONTINUE;
      },
      nullptr);
  return result == WALK_DONE ? sent : -1;
}

template <typename F>
double BestSeconds(int rounds, F run) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (!run()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Peak resident memory of a child that only walks the file, in KB.
long WalkPeakKb(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(Walk(path) >= 0 ? 0 : 1);
  }
  int status = 0;
  rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

long ArgValue(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], name) == 0) return atol(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Output out(argc, argv);
  const long mb = ArgValue(argc, argv, "--mb", 32);
  const int rounds = static_cast<int>(ArgValue(argc, argv, "--rounds", 3));
  const char* tmp = getenv("TMPDIR");
  const std::string base =
      std::string(tmp != nullptr ? tmp : "/tmp") + "/odm-hex-tools-" + std::to_string(getpid());
  const std::string hex = base + ".hex", bin = base + ".bin";
  const long hexBytes = WriteImage(hex, mb << 20);
  if (hexBytes < 0) {
    fprintf(stderr, "cannot write %s\n", hex.c_str());
    return 1;
  }
  const double mbText = hexBytes / 1e6;
  const double walk = BestSeconds(rounds, [&] { return Walk(hex) == (mb << 20); });
  const std::string objcopy = "objcopy -I ihex -O binary '" + hex + "' '" + bin + "' >&2";
  const std::string srec = "srec_cat '" + hex + "' -intel -o '" + bin + "' -binary >&2";
  const double tObjcopy = BestSeconds(rounds, [&] { return system(objcopy.c_str()) == 0; });
  const double tSrec = BestSeconds(rounds, [&] { return system(srec.c_str()) == 0; });
  remove(bin.c_str());
  if (walk <= 0 || tObjcopy <= 0 || tSrec <= 0) {
    fprintf(stderr, "a decoder failed\n");
    remove(hex.c_str());
    return 1;
  }
  const double walkMbps = mbText / walk, objcopyMbps = mbText / tObjcopy, srecMbps = mbText / tSrec;
  out.Text("Intel HEX, %ld MiB of data in %.1f MB of text, best of %d:\n", mb, mbText, rounds);
  out.Text("  block walk  %8.0f MB/s\n", walkMbps);
  out.Text("  objcopy     %8.0f MB/s   walk is %.2fx objcopy\n", objcopyMbps, tObjcopy / walk);
  out.Text("  srec_cat    %8.0f MB/s   walk is %.2fx srec_cat\n", srecMbps, tSrec / walk);
  nlohmann::json& figures = out.Figures();
  figures["mib"] = mb;
  figures["rounds"] = rounds;
  figures["hex_walk_mbps"] = walkMbps;
  figures["objcopy_mbps"] = objcopyMbps;
  figures["srec_cat_mbps"] = srecMbps;
  figures["walk_vs_objcopy"] = tObjcopy / walk;
  figures["walk_vs_srec_cat"] = tSrec / walk;
  remove(hex.c_str());

  out.Text("Peak memory of a process that walks one image:\n");
  figures["peak_kb"] = nlohmann::json::array();
  std::vector<long> sizes = {1, 8};
  if (mb != 1 && mb != 8) sizes.push_back(mb);
  for (long size : sizes) {
    const long text = WriteImage(hex, size << 20);
    const long peak = WalkPeakKb(hex);
    remove(hex.c_str());
    if (text < 0 || peak < 0) {
      fprintf(stderr, "hex_tools_bench: no peak memory for %ld MiB: the walk failed\n", size);
      return 1;
    }
    out.Text("  %4ld MiB of data (%6.1f MB of text): %6ld KB\n", size, text / 1e6, peak);
    figures["peak_kb"].push_back({{"mib", size}, {"kb", peak}});
  }
  out.Finish();
  return 0;
}
