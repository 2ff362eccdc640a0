// The station-timeline.svg writer: fixed geometry, one row per port, one
// colour per stage, so that runs can be compared side by side.
#include "station/station_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "output/json_lines.h"
#include "output/status_view.h"

namespace odmtool {
namespace {

// Geometry in SVG user units: port labels take the first 110 across, the plot the next 860, and a
// 30 margin follows, so every picture is 1000 wide whatever the run's length.
constexpr double kLabelWidth = 110;
constexpr double kPlotWidth = 860;
// Rows start 50 down, below the title at 26. Each row is 44 high and its bar 26, which leaves 9
// above and 9 below the bar.
constexpr double kTop = 50;
constexpr double kRowHeight = 44;
constexpr double kBarHeight = 26;
constexpr double kRightMargin = 30;

// One colour per stage, in the order a job goes through them.
const std::vector<std::pair<int32_t, const char*>>& StageColours() {
  // A stage missing from this table still gets a bar, in the one fallback colour ColourOf returns.
  // The legend lists only these entries, in this order.
  static const std::vector<std::pair<int32_t, const char*>> kColours = {
      {6, "#9e9e9e"}, {8, "#8d6e63"}, {15, "#fb8c00"}, {0, "#1e88e5"},
      {1, "#43a047"}, {2, "#8e24aa"}, {10, "#00897b"}, {11, "#c0ca33"}};
  return kColours;
}

const char* ColourOf(int32_t stage) {
  for (const auto& c : StageColours()) {
    if (c.first == stage) return c.second;
  }
  return "#607d8b";
}

// Every coordinate is written with one decimal: 12.345 becomes "12.3", so numbers in the file
// always have the same form.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

// A step of 1, 2 or 5 times a power of ten that gives about eight ticks.
double TickStep(double seconds) {
  // For a 300 s run, raw is 37.5 and power is 10. The steps 10 and 20 fall short of raw, so 5
  // gives a step of 50, with ticks at 0, 50 and so on up to 300. A 1 s run gives raw 0.125 and a
  // step of 0.2, the smallest possible.
  double raw = std::max(seconds, 1.0) / 8;
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

std::string Axis(double seconds, double scale, double y) {
  std::string svg = "<g class=\"axis\" font-size=\"11\" fill=\"#333\">\n";
  svg += "<line x1=\"" + Number(kLabelWidth) + "\" y1=\"" + Number(y) + "\" x2=\"" +
         Number(kLabelWidth + kPlotWidth) + "\" y2=\"" + Number(y) +
         "\" stroke=\"#333\" stroke-width=\"1\"/>\n";
  double step = TickStep(seconds);
  // The small tolerance keeps the last tick when repeated additions of step land just past
  // seconds, as 0.2 added five times can.
  for (double t = 0; t <= seconds + 1e-9; t += step) {
    std::string x = Number(kLabelWidth + t * scale);
    svg += "<line x1=\"" + x + "\" y1=\"" + Number(y) + "\" x2=\"" + x + "\" y2=\"" +
           Number(y + 5) + "\" stroke=\"#333\"/>\n";
    char label[32];
    // Steps below one second need a decimal in their labels; whole steps print none.
    std::snprintf(label, sizeof(label), step < 1 ? "%.1f" : "%.0f", t);
    svg += "<text x=\"" + x + "\" y=\"" + Number(y + 18) + "\" text-anchor=\"middle\">" + label +
           "</text>\n";
  }
  svg += "<text x=\"" + Number(kLabelWidth + kPlotWidth) + "\" y=\"" + Number(y + 34) +
         "\" text-anchor=\"end\">seconds since the station started</text>\n</g>\n";
  return svg;
}

std::string Legend(double y) {
  std::string svg = "<g class=\"legend\" font-size=\"11\" fill=\"#333\">\n";
  double x = kLabelWidth;
  for (const auto& c : StageColours()) {
    // The advance allows about 6.1 units per character of the name at font size 11, after the
    // 12-wide swatch and its gaps. Entries stay on one line and never wrap.
    std::string name = StageName(c.first);
    svg += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y - 10) +
           "\" width=\"12\" height=\"12\" fill=\"" + c.second + "\"/>\n";
    svg += "<text x=\"" + Number(x + 16) + "\" y=\"" + Number(y) + "\">" + XmlEscaped(name) +
           "</text>\n";
    x += 26 + 6.1 * static_cast<double>(name.size());
  }
  return svg + "</g>\n";
}

std::string Row(const PortRecord& port, size_t index, double scale) {
  // Row 2, for instance, starts at 50 + 2 × 44 = 138, and its bar starts at 147, centred in the
  // row.
  double top = kTop + static_cast<double>(index) * kRowHeight;
  double barTop = top + (kRowHeight - kBarHeight) / 2;
  std::string svg = "<g class=\"port\" data-port=\"" + XmlEscaped(port.port) + "\">\n";
  svg += "<text x=\"8\" y=\"" + Number(barTop + kBarHeight / 2 + 4) +
         "\" font-size=\"13\" font-weight=\"bold\" fill=\"#222\">" + XmlEscaped(port.label) +
         "</text>\n";
  for (const JobRecord& job : port.jobs) {
    for (const StageSpan& span : job.spans) {
      if (span.stage == 4) continue;  // done: the end mark says it
      // A span of zero length still shows as a bar one unit wide. The title element below carries
      // the span's details as a tooltip.
      double width = std::max(1.0, (span.end - span.start) * scale);
      svg += "<rect x=\"" + Number(kLabelWidth + span.start * scale) + "\" y=\"" + Number(barTop) +
             "\" width=\"" + Number(width) + "\" height=\"" + Number(kBarHeight) + "\" fill=\"" +
             ColourOf(span.stage) + "\"><title>" +
             XmlEscaped(port.label + " phone " + std::to_string(job.phone) + ": " +
                        StageName(span.stage) + ", " + Number(span.start) + " to " +
                        Number(span.end) + " s") +
             "</title></rect>\n";
    }
    // A job still running gets no end mark. A failed one gets the cross and its message; a
    // successful one gets a green upright line.
    double end = kLabelWidth + job.end * scale;
    if (job.ended && !job.success) {
      // A red cross at the end of the failed job, and its message beside it.
      std::string y1 = Number(barTop - 2), y2 = Number(barTop + kBarHeight + 2);
      svg +=
          "<g class=\"failure\" stroke=\"#d50000\" stroke-width=\"3\">"
          "<line x1=\"" +
          Number(end - 7) + "\" y1=\"" + y1 + "\" x2=\"" + Number(end + 7) + "\" y2=\"" + y2 +
          "\"/><line x1=\"" + Number(end - 7) + "\" y1=\"" + y2 + "\" x2=\"" + Number(end + 7) +
          "\" y2=\"" + y1 + "\"/></g>\n";
      // Past the plot's middle (x 540), the message is anchored at its end and runs leftwards from
      // the cross, which keeps it inside the picture.
      bool left = end > kLabelWidth + kPlotWidth / 2;
      svg += "<text class=\"failure-message\" x=\"" + Number(left ? end - 12 : end + 12) +
             "\" y=\"" + Number(barTop + kBarHeight / 2 + 4) + "\" text-anchor=\"" +
             (left ? "end" : "start") +
             "\" font-size=\"11\" fill=\"#b71c1c\" stroke=\"#fff\" stroke-width=\"3\" "
             "paint-order=\"stroke\">" +
             XmlEscaped(job.message) + "</text>\n";
    } else if (job.ended) {
      svg += "<line x1=\"" + Number(end) + "\" y1=\"" + Number(barTop - 2) + "\" x2=\"" +
             Number(end) + "\" y2=\"" + Number(barTop + kBarHeight + 2) +
             "\" stroke=\"#1b5e20\" stroke-width=\"2\"/>\n";
    }
  }
  return svg + "</g>\n";
}

}  // namespace

std::string XmlEscaped(const std::string& text) {
  std::string out;
  // Text goes through LossyUtf8 first. Bytes of 0x80 and above are kept, so multi-byte UTF-8
  // passes through, while tab and newline become spaces like the other control bytes.
  for (char c : LossyUtf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters are not allowed in XML 1.0.
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return out;
}

std::string TimelineSvg(const std::vector<PortRecord>& ports, double seconds) {
  // Clamping at one second keeps the scale finite for an empty or instant run; a 430 s run gives a
  // scale of 2 units per second.
  seconds = std::max(seconds, 1.0);
  double scale = kPlotWidth / seconds;
  // The axis sits 6 below the last row. Its labels reach 34 below it and the legend's baseline
  // lies 64 below it, so 80 leaves room under both.
  double axisY = kTop + static_cast<double>(ports.size()) * kRowHeight + 6;
  double height = axisY + 80;
  double width = kLabelWidth + kPlotWidth + kRightMargin;
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "width=\"" +
      Number(width) + "\" height=\"" + Number(height) + "\" viewBox=\"0 0 " + Number(width) + " " +
      Number(height) + "\" font-family=\"sans-serif\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
  svg +=
      "<text x=\"8\" y=\"26\" font-size=\"16\" font-weight=\"bold\" fill=\"#222\">odm-flash "
      "station: " +
      std::to_string(ports.size()) + " port(s), " + Number(seconds) + " s</text>\n";
  for (size_t i = 0; i < ports.size(); ++i) {
    // Odd rows get a light stripe, drawn before any row so the bars lie over it.
    if (i % 2 == 1) {
      svg += "<rect x=\"0\" y=\"" + Number(kTop + static_cast<double>(i) * kRowHeight) +
             "\" width=\"" + Number(width) + "\" height=\"" + Number(kRowHeight) +
             "\" fill=\"#f5f5f5\"/>\n";
    }
  }
  for (size_t i = 0; i < ports.size(); ++i) svg += Row(ports[i], i, scale);
  svg += Axis(seconds, scale, axisY);
  svg += Legend(axisY + 64);
  return svg + "</svg>\n";
}

}  // namespace odmtool
