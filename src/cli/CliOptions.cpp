/*
 * Turns the arguments of tavolux-cli into a CliOptions and lays those options over copies of the
 * settings and target sizes for one run. CliCommandLine registers its options when it is built;
 * parse() has to succeed before options() and the "requested" queries have anything to read, and
 * options() stops at the first bad value with its message. The checked options can then travel to
 * a worker process through toWorkerJson and fromWorkerJson, which carry only part of the fields.
 * An optional that stays unset leaves the stored value or the default in force.
 */
#include "cli/CliOptions.h"

#include "cli/CliProtocol.h"

#include <algorithm>

namespace {

// "ID,ID,..." (ids or file suffixes) or "all"; an unknown entry is a usage error (*bad names it).
bool parseFormats(const std::string &text, const std::vector<QVTargetSizePtr> &sizes,
                  std::vector<std::string> &ids, std::string &bad) {
  ids.clear();
  // "all" takes the ids in list order and succeeds even when the list of sizes is empty, unlike
  // the check for an empty result at the end.
  if (text == "all") {
    for (const auto &size : sizes)
      ids.push_back(size->id);
    return true;
  }
  std::size_t start = 0;
  // The last item has no comma after it, so its end is the text's size and start then moves past
  // it to end the loop. "sq,,wide" (8 bytes) gives "sq" at 0, an empty item at 3 that is skipped,
  // and "wide" at 4; start becomes 9 and the loop stops.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    start = comma + 1;
    if (item.empty())
      continue;
    // Ids are searched through the whole list before any suffix, so an id wins even when an
    // earlier size has the same text as its suffix.
    const auto byId = std::find_if(sizes.begin(), sizes.end(),
                                   [&](const QVTargetSizePtr &s) { return s->id == item; });
    const auto found =
        byId != sizes.end()
            ? byId
            : std::find_if(sizes.begin(), sizes.end(),
                           [&](const QVTargetSizePtr &s) { return s->fileSuffix == item; });
    if (found == sizes.end()) {
      bad = item;
      return false;
    }
    // A size named twice, or once by id and once by suffix, is kept at its first place only; ids
    // are what is stored in both cases.
    if (std::find(ids.begin(), ids.end(), (*found)->id) == ids.end())
      ids.push_back((*found)->id);
  }
  // Reached when the text holds nothing but commas or is empty; no single entry is to blame, so
  // the whole text is reported.
  if (ids.empty()) {
    bad = text;
    return false;
  }
  return true;
}

// A whole number from lo to hi; none otherwise.
std::optional<int> wholeNumber(const QString &text, int lo, int hi) {
  // toInt clears ok for empty text, for "85.5" and for a number too large for an int, so these
  // fail in the same way as a value outside lo to hi.
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < lo || value > hi)
    return std::nullopt;
  return value;
}

} // namespace

std::shared_ptr<FCSettings> CliOptions::runSettings(const FCSettings &stored) const {
  // Copying FCSettings copies the pointer to the export group, not the group itself. Without the
  // replacement that follows, the writes through exp would change the stored settings.
  auto settings = std::make_shared<FCSettings>(stored);
  // The export group is the one this run changes: its own copy, not the stored one's.
  settings->export_ =
      std::make_shared<FCSettings::Export>(stored.export_ ? *stored.export_ : FCSettings::Export());
  FCSettings::Export &exp = *settings->export_;
  if (type)
    exp.fileType = *type;
  if (quality)
    exp.jpegQuality = float(*quality) / 100.0f;
  // The flag can only switch overwriting on; without it a stored true stays true.
  if (overwrite)
    exp.overWrite = true;
  // The folder counts only together with the destination mode, so both are set. Without --out the
  // stored mode and folder remain as they are.
  if (outDir) {
    exp.destination = FCSettings::Export::Destination::destinationFolder;
    exp.destinationFolder = *outDir;
  }
  return settings;
}

std::vector<QVTargetSizePtr> CliOptions::runSizes(const std::vector<QVTargetSizePtr> &sizes) const {
  // The result has the same length and order as sizes, null entries included. When neither --type
  // nor --quality is given the entries are the original objects themselves, so a caller must not
  // modify them.
  std::vector<QVTargetSizePtr> out;
  out.reserve(sizes.size());
  for (const QVTargetSizePtr &size : sizes) {
    if (!size || (!type && !quality)) {
      out.push_back(size);
      continue;
    }
    auto copy = std::make_shared<QVTargetSize>(*size);
    // One type for every crop of this run: the sizes' own overrides give way.
    if (type)
      copy->export_.overrideGlobal = false;
    // Quality is written to the size as well as to the run's settings, so it holds whichever of
    // the two the export reads: 85 becomes 0.85 in both. Given without --type, it leaves the
    // size's own override switched as it was.
    if (quality)
      copy->export_.jpegQuality = float(*quality) / 100.0f;
    out.push_back(std::move(copy));
  }
  return out;
}

CliJson CliOptions::toWorkerJson() const {
  // jobs, json, recursive, listFormats and inputs are not sent, so after fromWorkerJson they have
  // their defaults. An unset optional is left out of the record, which is how the reader tells
  // "not given" from a value.
  CliJson json{{"kind", "options"}};
  if (formats) {
    CliJson ids = CliJson::array();
    // Ids and the folder may hold bytes that are not UTF-8, which a JSON string cannot carry
    // unchanged; hence the conversion on both sides.
    for (const std::string &id : *formats)
      ids.push_back(cli_bytesToJson(id));
    json["formats"] = std::move(ids);
  }
  if (outDir)
    json["out"] = cli_bytesToJson(outDir->string());
  if (type)
    json["type"] = fcFileType_toString(*type);
  if (quality)
    json["quality"] = *quality;
  json["overwrite"] = overwrite;
  json["dryRun"] = dryRun;
  json["regions"] = regions;
  json["quiet"] = quiet;
  return json;
}

std::optional<CliOptions> CliOptions::fromWorkerJson(const CliJson &json) {
  if (!json.is_object() || json.value("kind", "") != "options")
    return std::nullopt;
  CliOptions options;
  // at() throws for a missing key and get() for a value of the wrong type; the handler below turns
  // both into "none", so no half-filled options are returned.
  try {
    if (json.contains("formats")) {
      std::vector<std::string> ids;
      for (const CliJson &id : json.at("formats")) {
        const auto bytes = cli_bytesFromJson(id);
        if (!bytes)
          return std::nullopt;
        ids.push_back(*bytes);
      }
      options.formats = std::move(ids);
    }
    if (json.contains("out")) {
      const auto out = cli_bytesFromJson(json.at("out"));
      // An empty folder is refused here just as options() refuses an empty --out.
      if (!out || out->empty())
        return std::nullopt;
      options.outDir = std::filesystem::path(*out);
    }
    if (json.contains("type")) {
      options.type = fcFileType_fromString(json.at("type").get<std::string>());
      if (!options.type)
        return std::nullopt;
    }
    if (json.contains("quality"))
      options.quality = json.at("quality").get<int>();
    // The four flags are required: toWorkerJson writes them even when false, so a record without
    // one of them is rejected.
    options.overwrite = json.at("overwrite").get<bool>();
    options.dryRun = json.at("dryRun").get<bool>();
    options.regions = json.at("regions").get<bool>();
    options.quiet = json.at("quiet").get<bool>();
  } catch (const nlohmann::json::exception &) {
    return std::nullopt;
  }
  return options;
}

// args_ is a reference, so the ArgPaths must outlive this object. help_ is initialised from
// parser_, which works because parser_ is declared before it in the class; members are built in
// declaration order, whatever the order written here.
CliCommandLine::CliCommandLine(const ArgPaths &args)
    : args_(args), help_(parser_.addHelpOption()),
      listFormats_(QStringLiteral("list-formats"),
                   QStringLiteral("Print the target sizes (id, title, ratio, suffix, selected), "
                                  "tab-separated.")),
      formats_(QStringLiteral("formats"),
               QStringLiteral(
                   "Target sizes to export: ids or file suffixes, comma-separated, or 'all'."),
               QStringLiteral("ID,...")),
      out_(QStringLiteral("out"), QStringLiteral("Destination folder (created when missing)."),
           QStringLiteral("DIR")),
      type_(QStringLiteral("type"), QStringLiteral("File type of every crop: jpeg, png or tiff."),
            QStringLiteral("TYPE")),
      quality_(QStringLiteral("quality"), QStringLiteral("JPEG quality of every crop, 1-100."),
               QStringLiteral("Q")),
      overwrite_(QStringLiteral("overwrite"),
                 QStringLiteral("Replace existing files instead of choosing numbered names.")),
      jobs_(QStringLiteral("jobs"),
            QStringLiteral("Files processed in parallel (default: the number of cores)."),
            QStringLiteral("N")),
      dryRun_(QStringLiteral("dry-run"),
              QStringLiteral("Analyse and report the crops; write nothing.")),
      json_(QStringLiteral("json"),
            QStringLiteral("One JSON object per line on standard output for every crop, every "
                           "failed size and every failed file; trace lines go to standard "
                           "error. A file name that is not valid UTF-8 shows replacement "
                           "characters in \"source\" and \"file\"; its exact bytes are then in "
                           "\"source_bytes\" and \"file_bytes\": printable ASCII as is, every "
                           "other byte and '%' as %XX (hexadecimal).")),
      regions_(QStringLiteral("regions"),
               QStringLiteral("Also report the regions found in each image.")),
      quiet_(QStringLiteral("quiet"), QStringLiteral("No trace lines and no progress display.")),
      recursive_(QStringLiteral("recursive"),
                 QStringLiteral("Look for images in sub-folders too.")),
      worker_(QStringLiteral("worker"), QStringLiteral("internal")) {
  parser_.setApplicationDescription(
      QStringLiteral("Crops photographs into predefined formats placed on the content that "
                     "matters (faces, eyes, lips, pets, salient objects).\n"
                     "Each image is analysed and the selected target sizes are exported, with "
                     "the application's list file\n"
                     "$XDG_DATA_HOME/Quarvel Tavolux/QVTargetSizeList/list.json, settings and "
                     "stored selection; the options below\n"
                     "override them for this run only. Exit status: 0 when every file was "
                     "processed, 1 when any failed or nothing was to be written, 2 for bad "
                     "usage."));
  // A worker process of a parallel run; its options come from its parent.
  worker_.setFlags(QCommandLineOption::HiddenFromHelp);
  // The parser keeps its own copy of each option, so the hidden flag on worker_ has to be set
  // before this loop. An option missing from the list would be rejected as unknown on the command
  // line.
  for (const QCommandLineOption &o : {listFormats_, formats_, out_, type_, quality_, overwrite_,
                                      jobs_, dryRun_, json_, regions_, quiet_, recursive_, worker_})
    parser_.addOption(o);
  parser_.addPositionalArgument(QStringLiteral("FILE|FOLDER"),
                                QStringLiteral("Images, or folders of images; '--' ends the "
                                               "options."),
                                QStringLiteral("[--] FILE|FOLDER..."));
}

bool CliCommandLine::parse(std::string *error) {
  // Unlike process(), parse() neither prints nor exits, so the caller decides how to report an
  // error or answer --help.
  if (parser_.parse(args_.forParser()))
    return true;
  if (error)
    *error = parser_.errorText().toStdString();
  return false;
}

// This query and the three after it need only a successful parse(), not the target sizes, so they
// can be answered before options() is called.
bool CliCommandLine::helpRequested() const {
  return parser_.isSet(help_);
}
bool CliCommandLine::workerRequested() const {
  return parser_.isSet(worker_);
}
bool CliCommandLine::quietRequested() const {
  return parser_.isSet(quiet_);
}
bool CliCommandLine::jsonRequested() const {
  return parser_.isSet(json_);
}

std::variant<CliOptions, std::string>
CliCommandLine::options(const std::vector<QVTargetSizePtr> &sizes) const {
  CliOptions o;
  // The checks keep their order: the first bad option is the one named.
  if (parser_.isSet(formats_)) {
    std::vector<std::string> ids;
    std::string bad;
    // raw() gives back the exact bytes behind a placeholder, so an id or suffix in another
    // encoding still compares equal. When an option is repeated, value() returns the last one
    // given.
    if (!parseFormats(args_.raw(parser_.value(formats_)), sizes, ids, bad))
      return "unknown target size '" + bad + "' (see --list-formats)";
    o.formats = std::move(ids);
  }
  if (parser_.isSet(out_)) {
    o.outDir = std::filesystem::path(args_.raw(parser_.value(out_)));
    // Catches "--out=", which the parser accepts as an option with an empty value.
    if (o.outDir->empty())
      return std::string("--out needs a folder");
  }
  if (parser_.isSet(type_)) {
    o.type = fcFileType_fromString(parser_.value(type_).toStdString());
    if (!o.type)
      return std::string("--type must be jpeg, png or tiff");
  }
  if (parser_.isSet(quality_)) {
    o.quality = wholeNumber(parser_.value(quality_), 1, 100);
    if (!o.quality)
      return std::string("--quality must be a whole number from 1 to 100");
  }
  o.overwrite = parser_.isSet(overwrite_);
  if (parser_.isSet(jobs_)) {
    // Without --jobs the field stays unset; the default is not worked out here.
    o.jobs = wholeNumber(parser_.value(jobs_), 1, 256);
    if (!o.jobs)
      return std::string("--jobs must be a whole number from 1 to 256");
  }
  o.dryRun = parser_.isSet(dryRun_);
  o.json = parser_.isSet(json_);
  o.regions = parser_.isSet(regions_);
  o.quiet = parser_.isSet(quiet_);
  o.recursive = parser_.isSet(recursive_);
  o.listFormats = parser_.isSet(listFormats_);
  // An empty list of inputs is not an error at this point, so that --list-formats can be used
  // alone; a caller that needs files has to check.
  for (const QString &p : parser_.positionalArguments())
    o.inputs.push_back(args_.raw(p));
  return o;
}
