// SPDX-License-Identifier: Apache-2.0
#include "cli/CliOutput.h"

#include "kits/vision/QVVision.h"

#include "cli/CliOptions.h"
#include "kits/common/ArgPaths.h"
#include "kits/common/JU.h"
#include "kits/image/QVImageHelper.h"
#include "model/QVTargetSizeList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

// Turns batch reports into JSON records and prints them as JSON lines or plain text, with a
// progress bar on standard error. cli_fileRecords builds the records of one file, and
// CliOutput::record later reads the same keys back, so a key renamed in one must change in the
// other. Progress shares the terminal with messages: drawProgress sets drawn_, and clearProgress
// erases the bar before other text goes out. The done and failure counts feed both the bar and the
// closing summary.
const char *kindName(int kind) {
  switch (kind) {
  case kAttention:
    return "attention";
  case kObject:
    return "object";
  case kFace:
    return "face";
  case kPet:
    return "pet";
  case kEyes:
    return "eyes";
  case kLips:
    return "lips";
  default:
    return "unknown";
  }
}

// Whole pixels where the value is whole, so that crops read as [0, 120, 3000, 1688].
CliJson number(double v) {
  // The 9.0e15 bound stays just under 2^53, where a double still holds every whole number exactly
  // and the cast to long long is in range. NaN and infinity fail the comparisons and stay doubles,
  // which the JSON library dumps as null.
  const double r = std::round(v);
  if (std::fabs(v - r) < 1e-9 && std::fabs(r) < 9.0e15)
    return CliJson(static_cast<long long>(r));
  return CliJson(v);
}

CliJson rectJson(const QRectF &r) {
  return CliJson::array({number(r.x()), number(r.y()), number(r.width()), number(r.height())});
}

// The writer a crop's file went to, by the extension FCTarget gave it.
std::optional<QVImageHelper::FileKind> writerOf(const std::filesystem::path &file) {
  // The comparison is case-sensitive, and another extension gives none, so the crop's record gets
  // no colour note.
  const std::string ext = file.extension().string();
  if (ext == ".jpg")
    return QVImageHelper::FileKind::jpeg;
  if (ext == ".png")
    return QVImageHelper::FileKind::png;
  if (ext == ".tiff" || ext == ".tif")
    return QVImageHelper::FileKind::tiff;
  return std::nullopt;
}

std::string suffixOf(const std::string &id) {
  // An id that is not in the list gives an empty suffix, and null entries are passed over.
  for (const QVTargetSizePtr &size : QVTargetSizeList::list)
    if (size && size->id == id)
      return size->fileSuffix;
  return {};
}

std::string clock(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0)
    return "--:--";
  // Rounding comes before the split into fields, so 59.6 s reads "1:00" and never "0:60"; 3725 s
  // reads "1:02:05".
  const long s = std::lround(seconds);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

} // namespace

CliJson cli_sourceRecord(const std::string &source) {
  CliJson json{{"source", source}};
  // JSON output replaces invalid bytes, so without this second field two different names could
  // read the same.
  if (!ArgPaths::isValidUtf8(source))
    json["source_bytes"] = cli_escapeBytes(source);
  return json;
}

std::string cli_escapeBytes(const std::string &bytes) {
  static const char *digits = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would index outside the digits after the shift.
  // Byte E9 becomes "%E9", and "%" itself becomes "%25", so an escape can't be confused with a
  // literal percent sign.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '%') {
      out += char(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string cli_displayName(const std::string &name) {
  std::string out;
  // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
  for (unsigned char c : name) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string cli_dumpLine(const CliJson &json) {
  // Indent -1 keeps the whole value on one line, and newlines inside strings are escaped, so one
  // record is exactly one line. With the library's default error handler, invalid UTF-8 would
  // throw here.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<CliJson> cli_fileRecords(const FCBatchFileReport &report, bool withRegions) {
  std::vector<CliJson> out;
  const std::string source = report.url.string();
  if (withRegions && report.session && report.session->sourceImage) {
    CliJson regions = CliJson::array();
    // Without a list the record still goes out, with an empty "regions" array.
    if (const auto list = report.session->semanticRectList())
      for (const QVSemanticRect &r : *list) {
        CliJson region{{"kind", kindName(r.kind)},
                       {"rect", rectJson(r.rect)},
                       {"weight", JU::floatToJson(r.weight)}};
        // The score of the face shown, where the analysis took one.
        if (r.quality)
          region["quality"] = JU::floatToJson(*r.quality);
        regions.push_back(std::move(region));
      }
    CliJson json = cli_sourceRecord(source);
    json["width"] = report.session->sourceImage->width();
    json["height"] = report.session->sourceImage->height();
    json["regions"] = regions;
    json["detectors"] = QVVision::detectorNames();
    out.push_back(std::move(json));
  }
  const QVImagePtr image = report.session ? report.session->sourceImage : nullptr;
  // Remembers that a size already reported its own error, so the file's overall error isn't
  // reported a second time at the end.
  bool sizeFailed = false;
  for (const FCExportItem &item : report.exported.items) {
    CliJson json = cli_sourceRecord(source);
    json["size"] = item.sizeId;
    json["suffix"] = suffixOf(item.sizeId);
    if (!item.error.empty()) {
      // Every failed size has a record of its own, naming the size.
      json["error"] = item.error;
      out.push_back(std::move(json));
      sizeFailed = true;
      continue;
    }
    // The crop as the imaging kit cuts it: whole pixels.
    const QRect pixels =
        image ? QVImageHelper::getPixelRect(item.rect, QSize(image->width(), image->height()))
              : QRect();
    // Without a source image, or when the pixel rectangle comes out empty, the rectangle is
    // reported as the item holds it, possibly with fractions.
    const QRectF rect = pixels.isEmpty() ? item.rect : QRectF(pixels);
    // The key is present even when no file was written; record() tests for null to print "not
    // written".
    json["file"] = item.file ? CliJson(item.file->string()) : CliJson(nullptr);
    if (item.file && !ArgPaths::isValidUtf8(item.file->string()))
      json["file_bytes"] = cli_escapeBytes(item.file->string());
    json["rect"] = rectJson(rect);
    json["width"] = item.width;
    json["height"] = item.height;
    if (item.file)
      if (const auto kind = writerOf(*item.file))
        if (std::string note = QVImageHelper::colourChange(image, *kind); !note.empty())
          json["note"] = std::move(note);
    out.push_back(std::move(json));
  }
  // A failure of the file as a whole (unreadable, nowhere to write): one record without size.
  if (!report.error.empty() && !sizeFailed) {
    CliJson json = cli_sourceRecord(source);
    json["error"] = report.error;
    out.push_back(std::move(json));
  }
  return out;
}

// The terminal test is on descriptor 2, where the bar is drawn, so redirecting standard output
// doesn't turn the bar off. start_ is the base for the rate and the time left.
CliOutput::CliOutput(bool json, bool quiet, bool verbose, int total)
    : json_(json), quiet_(quiet), verbose_(verbose), tty_(::isatty(2) == 1), total_(total),
      start_(std::chrono::steady_clock::now()) {}

void CliOutput::clearProgress() {
  if (drawn_) {
    // Carriage return, then erase to the end of the line. The drawn_ guard keeps these control
    // codes out of a redirected standard error.
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }
}

void CliOutput::record(const CliJson &json) {
  clearProgress();
  // contains() has to come first here and below: operator[] on a const JSON object must not be
  // given an absent key.
  const std::string source = json.contains("source") && json["source"].is_string()
                                 ? json["source"].get<std::string>()
                                 : std::string();
  // Runs before the JSON branch, so problems reach standard error in both modes.
  if (json.contains("error")) {
    const std::string error = json["error"].is_string() ? json["error"].get<std::string>() : "";
    const std::string size =
        json.contains("size") && json["size"].is_string()
            ? " (" + cli_sizeLabel(json["size"].get<std::string>(), QVTargetSizeList::list) + ")"
            : std::string();
    const std::string line = "tavolux-cli: " + cli_displayName(source) + cli_displayName(size) +
                             ": " + cli_displayName(error) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  } else if (json.contains("skipped")) {
    const std::string why = json["skipped"].is_string() ? json["skipped"].get<std::string>() : "";
    const std::string line =
        "tavolux-cli: " + cli_displayName(source) + ": skipped: " + cli_displayName(why) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (json_) {
    const std::string line = cli_dumpLine(json) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed per record, so a program reading through a pipe gets each line as it is made.
    std::fflush(stdout);
    return;
  }
  // Relies on cli_fileRecords giving every crop record without an error its "file", "width" and
  // "height". Region records have no "size" and fall to the next branch.
  if (json.contains("size") && !json.contains("error")) {
    // A crop not written (a dry run) is named by its size.
    const std::string file =
        json["file"].is_string()
            ? json["file"].get<std::string>()
            : cli_sizeLabel(json["size"].get<std::string>(), QVTargetSizeList::list) +
                  ", not written";
    std::string line =
        source + " -> " + file + " (" + json["width"].dump() + " x " + json["height"].dump();
    if (json.contains("note") && json["note"].is_string())
      line += "; " + json["note"].get<std::string>();
    line += ")\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  } else if (json.contains("regions")) {
    std::string line = source + ": " + std::to_string(json["regions"].size()) + " regions";
    for (const auto &r : json["regions"]) {
      line += "\n  " + r["kind"].get<std::string>() + " " + r["rect"].dump() + " weight " +
              r["weight"].dump();
      if (r.contains("quality"))
        line += " quality " + r["quality"].dump();
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
}

void CliOutput::fileStarted(const std::string &source) {
  if (!quiet_ && tty_)
    drawProgress(source);
}

void CliOutput::fileDone(const std::string &source, bool ok) {
  // Counted before the quiet test, so done() and failures() are right even when nothing is shown.
  ++done_;
  if (!ok)
    ++failures_;
  if (quiet_)
    return;
  if (tty_) {
    drawProgress(source);
    return;
  }
  if (!verbose_)
    return; // no terminal: problems only, as the other image tools do
  const std::string line = std::string("[") + std::to_string(done_) + "/" + std::to_string(total_) +
                           "] " + cli_displayName(source) + (ok ? ": done\n" : ": failed\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void CliOutput::drawProgress(const std::string &current) {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = elapsed > 0 ? done_ / elapsed : 0.0;
  // With 10 of 40 files done in 5 s the rate is 2 per second and 15 s are left. Before the first
  // file is done the rate is 0, and the -1 makes clock() show "--:--".
  const double left = rate > 0 ? (total_ - done_) / rate : -1.0;
  constexpr int kWidth = 24;
  // 10 of 40 fills 6 of the 24 cells. A total of zero shows a full bar instead of dividing by
  // zero.
  const int filled = total_ > 0 ? done_ * kWidth / total_ : kWidth;
  std::string bar(std::size_t(filled), '#');
  bar.resize(kWidth, '.');
  std::string name = cli_displayName(current);
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos)
    name = name.substr(slash + 1);
  // Keeps the end of a long name, with its extension: of 40 bytes the first 13 give way to "...",
  // leaving 30.
  if (name.size() > 30)
    name.replace(0, name.size() - 27, "...");
  char head[160];
  std::snprintf(head, sizeof head, "[%s] %d/%d  %.2f img/s  %s left  ", bar.c_str(), done_, total_,
                rate, clock(left).c_str());
  // Erasing first removes what is left of a longer previous line.
  std::string line = std::string("\r\033[K") + head + name;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void CliOutput::finish() {
  // The bar goes in any case; the summary appears only where a bar could be drawn. Its failure
  // count includes those added through countFailure(), which doesn't advance done_.
  clearProgress();
  if (!quiet_ && tty_) {
    const std::string line = std::to_string(done_) + " of " + std::to_string(total_) +
                             " files processed, " + std::to_string(failures_) + " failed\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}
