// SPDX-License-Identifier: Apache-2.0
#include "cli/CliOptions.h"

#include "cli/CliProtocol.h"

#include <algorithm>

namespace {

// Turns the command line into a CliOptions value and lays that value over copies of the stored
// settings and target sizes. CliCommandLine registers the options and parses; options() then
// validates the values, resolving size names through cli_sizesNamed(), and returns either the
// struct or an error text. runSettings() and runSizes() apply the result for one run without
// touching their inputs. For a worker, toWorkerJson() and fromWorkerJson() carry a subset of the
// fields, and the two must agree on keys and on which of them are optional.
bool sameLetters(const std::string &a, const std::string &b) {
  // Compared as Unicode text rather than bytes, so letters outside ASCII also match regardless of
  // case.
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// "NAME,NAME,..." or "all"; an entry that names no size, or more than one, is a usage error
// (*error says which).
bool parseFormats(const std::string &text, const std::vector<QVTargetSizePtr> &sizes,
                  std::vector<std::string> &ids, std::string &error) {
  ids.clear();
  // Tested before any lookup, so "all" means the whole list even if a size bears that name; the
  // match is case-sensitive.
  if (text == "all") {
    for (const auto &size : sizes)
      ids.push_back(size->id);
    return true;
  }
  std::size_t start = 0;
  // The bound is inclusive because the last item's comma is taken to be text.size(), which moves
  // start one past it and ends the loop. For "a,,b" (size 4) start goes 0, 2, 3, 5: "a" is looked
  // up, the empty item skipped, then "b" looked up. A trailing comma adds one more empty item,
  // which is skipped too.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    start = comma + 1;
    if (item.empty())
      continue;
    // Items are not trimmed: the blank in "a, b" stays part of the second name.
    const std::vector<QVTargetSizePtr> named = cli_sizesNamed(item, sizes);
    if (named.empty()) {
      error = "unknown target size '" + item + "' (see --list-formats)";
      return false;
    }
    // An ambiguous name is refused rather than resolved to the first match; the message lists each
    // candidate's id with its label so that the user can pick one.
    if (named.size() > 1) {
      error = "'" + item + "' names more than one target size; use its id:";
      for (const QVTargetSizePtr &size : named)
        error += "\n  " + size->id + "  " + cli_sizeLabel(size->id, sizes);
      return false;
    }
    // The same size may be given twice, say by id and by suffix; it is kept once, at its first
    // position.
    if (std::find(ids.begin(), ids.end(), named.front()->id) == ids.end())
      ids.push_back(named.front()->id);
  }
  // Reached with no ids when the text is empty or consists of commas, since empty items are
  // skipped without an error.
  if (ids.empty()) {
    error = "unknown target size '" + text + "' (see --list-formats)";
    return false;
  }
  return true;
}

// A whole number from lo to hi; none otherwise.
std::optional<int> wholeNumber(const QString &text, int lo, int hi) {
  bool ok = false;
  const int value = text.toInt(&ok);
  // The ok flag is needed besides the range: toInt gives 0 on failure, which a range containing 0
  // would accept. Text such as "80.5" or a number too large for int fails here. Both bounds are
  // included.
  if (!ok || value < lo || value > hi)
    return std::nullopt;
  return value;
}

} // namespace

std::vector<QVTargetSizePtr> cli_sizesNamed(const std::string &name,
                                            const std::vector<QVTargetSizePtr> &sizes) {
  // Ids are unique; suffixes and titles are chosen by people and may repeat, or one size's
  // suffix may be another's title: every size that a rule matches is a candidate.
  using Rule = bool (*)(const QVTargetSize &, const std::string &);
  // Ordered from strictest to loosest: exact id, exact suffix or title, then suffix or title
  // without regard to case. The order decides the result, because the search stops at the first
  // rule that matches something.
  const Rule rules[] = {
      [](const QVTargetSize &s, const std::string &n) { return s.id == n; },
      [](const QVTargetSize &s, const std::string &n) { return s.fileSuffix == n || s.title == n; },
      [](const QVTargetSize &s, const std::string &n) {
        return sameLetters(s.fileSuffix, n) || sameLetters(s.title, n);
      },
  };
  for (const Rule rule : rules) {
    std::vector<QVTargetSizePtr> found;
    for (const QVTargetSizePtr &size : sizes)
      if (size && rule(*size, name))
        found.push_back(size);
    // Later rules are not consulted once one has matched. With suffixes "Wide" and "wide", the
    // name "wide" finds just the second by the exact rule, while "WIDE" falls through to the last
    // rule and finds both, which parseFormats() reports as ambiguous.
    if (!found.empty())
      return found;
  }
  return {};
}

std::string cli_sizeLabel(const std::string &id, const std::vector<QVTargetSizePtr> &sizes) {
  // Null entries are passed over, as in cli_sizesNamed(). A size titled "Square" with suffix "sq"
  // gives "Square [sq]".
  const auto it = std::find_if(sizes.begin(), sizes.end(),
                               [&](const QVTargetSizePtr &s) { return s && s->id == id; });
  if (it == sizes.end())
    return id;
  return (*it)->title + " [" + (*it)->fileSuffix + "]";
}

std::shared_ptr<FCSettings> CliOptions::runSettings(const FCSettings &stored) const {
  // Copying the settings copies the pointer to the export group, not the group itself, so the
  // group is duplicated next, before anything is written to it. Without a stored group the run
  // starts from a default one.
  auto settings = std::make_shared<FCSettings>(stored);
  // The export group is the one this run changes: its own copy, not the stored one's.
  settings->export_ =
      std::make_shared<FCSettings::Export>(stored.export_ ? *stored.export_ : FCSettings::Export());
  FCSettings::Export &exp = *settings->export_;
  if (type)
    exp.fileType = *type;
  // The option counts in percent, the setting is a fraction: 85 becomes 0.85.
  if (quality)
    exp.jpegQuality = float(*quality) / 100.0f;
  // The option can just switch overwriting on; leaving it out keeps the stored choice.
  if (overwrite)
    exp.overWrite = true;
  // The mode and the folder change together: setting the folder alone would leave the stored
  // destination mode in force.
  if (outDir) {
    exp.destination = FCSettings::Export::Destination::destinationFolder;
    exp.destinationFolder = *outDir;
  }
  return settings;
}

// The result has the same length and order as the input, null entries included.
std::vector<QVTargetSizePtr> CliOptions::runSizes(const std::vector<QVTargetSizePtr> &sizes) const {
  std::vector<QVTargetSizePtr> out;
  out.reserve(sizes.size());
  for (const QVTargetSizePtr &size : sizes) {
    // With neither option given there is nothing to change, so the entry is shared with the
    // caller's list instead of copied. Code that later modifies a returned size would then modify
    // the caller's too.
    if (!size || (!type && !quality)) {
      out.push_back(size);
      continue;
    }
    // The caller's object stays untouched; the changes below go to this copy.
    auto copy = std::make_shared<QVTargetSize>(*size);
    // One type for every crop of this run: the sizes' own overrides give way.
    if (type)
      copy->export_.overrideGlobal = false;
    // Written into the size as well as into the settings by runSettings(), so the crop gets the
    // same quality whether or not the size overrides the global export values. With quality alone,
    // the override flag keeps its value.
    if (quality)
      copy->export_.jpegQuality = float(*quality) / 100.0f;
    out.push_back(std::move(copy));
  }
  return out;
}

// Optional fields are written just when set, so that an absent key reads back as "not given". The
// number of jobs, the inputs and the output choices json and quiet are not part of the record.
CliJson CliOptions::toWorkerJson() const {
  CliJson json{{"kind", "options"}};
  if (formats) {
    CliJson ids = CliJson::array();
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
  // These four are written unconditionally, because fromWorkerJson() reads them with at(), which
  // throws on a missing key.
  json["overwrite"] = overwrite;
  json["dryRun"] = dryRun;
  json["regions"] = regions;
  json["verbose"] = verbose;
  return json;
}

std::optional<CliOptions> CliOptions::fromWorkerJson(const CliJson &json) {
  // value() needs an object, hence the order of the two tests; a missing kind takes the empty
  // default and is refused.
  if (!json.is_object() || json.value("kind", "") != "options")
    return std::nullopt;
  CliOptions options;
  // A missing required key or a value of the wrong type makes the JSON library throw; the handler
  // turns that into "none", so a partly filled options object is never returned.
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
      // Refuses an empty folder just as options() does for --out.
      if (!out || out->empty())
        return std::nullopt;
      options.outDir = std::filesystem::path(*out);
    }
    if (json.contains("type")) {
      // An unknown type name rejects the whole record instead of falling back to the stored type.
      options.type = fcFileType_fromString(json.at("type").get<std::string>());
      if (!options.type)
        return std::nullopt;
    }
    if (json.contains("quality"))
      options.quality = json.at("quality").get<int>();
    options.overwrite = json.at("overwrite").get<bool>();
    options.dryRun = json.at("dryRun").get<bool>();
    options.regions = json.at("regions").get<bool>();
    options.verbose = json.at("verbose").get<bool>();
  } catch (const nlohmann::json::exception &) {
    return std::nullopt;
  }
  return options;
}

// The parser must be declared before help_ and version_ in the class, since members are
// initialised in declaration order and these two come from calls on it. The arguments are kept by
// reference, so the ArgPaths object has to outlive this one.
CliCommandLine::CliCommandLine(const ArgPaths &args)
    : args_(args), help_(parser_.addHelpOption()), version_(parser_.addVersionOption()),
      listFormats_(QStringLiteral("list-formats"),
                   QStringLiteral("Print the target sizes, one a line, tab-separated: suffix, "
                                  "title, ratio, selected, id (first line: the header); with "
                                  "--json, one JSON object per size.")),
      formats_(QStringLiteral("formats"),
               QStringLiteral("Target sizes to export, comma-separated: each by its file suffix, "
                              "its title or its id (as --list-formats shows them), or 'all'. A "
                              "name that fits more than one size is refused with their ids."),
               QStringLiteral("NAME,...")),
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
            QStringLiteral("One JSON object per line on standard output for every crop (with "
                           "the size's \"size\" id and \"suffix\", and a \"note\" when its "
                           "colours were converted), every failed size, every failed file and "
                           "everything skipped; trace lines go to standard error. A file name that "
                           "is not valid UTF-8 shows replacement "
                           "characters in \"source\" and \"file\"; its exact bytes are then in "
                           "\"source_bytes\" and \"file_bytes\": printable ASCII as is, every "
                           "other byte and '%' as %XX (hexadecimal).")),
      regions_(QStringLiteral("regions"),
               QStringLiteral("Also report the regions found in each image.")),
      quiet_(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
             QStringLiteral("No progress display; only failures and what was skipped.")),
      verbose_(QStringLiteral("verbose"),
               QStringLiteral("Trace lines of every step (on standard output, on standard error "
                              "with --json), and a line per finished file when standard error "
                              "is not a terminal.")),
      recursive_(QStringLiteral("recursive"),
                 QStringLiteral("Look for images in sub-folders too. Symbolic links to folders "
                                "are not followed; they, links that loop or lead nowhere, and "
                                "folders that cannot be read are named on standard error (and "
                                "as \"skipped\" records with --json).")),
      worker_(QStringLiteral("worker"), QStringLiteral("internal")),
      models_(QStringLiteral("models"),
              QStringLiteral("Say for each learned model where it was found, or why not and "
                             "where from, and stop.")),
      fetchModels_(QStringLiteral("fetch-models"),
                   QStringLiteral("Download every learned model that is missing (into the "
                                  "Hugging Face cache, or ours for a model the hub does not "
                                  "carry; for machines that will be offline later), and "
                                  "stop.")),
      offline_(QStringLiteral("offline"),
               QStringLiteral("Never download a model (as HF_HUB_OFFLINE=1): without it, the "
                              "classical detectors run alone, and that is said.")) {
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
  // addOption() stores a copy, so flags must be set before this loop, as done for worker_. A new
  // option member has to be added to this list too, or the parser will not recognise it. Help and
  // version are absent because the initialisers already registered them.
  for (const QCommandLineOption &o :
       {listFormats_, formats_, out_, type_, quality_, overwrite_, jobs_, dryRun_, json_, regions_,
        quiet_, verbose_, recursive_, models_, fetchModels_, offline_, worker_})
    parser_.addOption(o);
  parser_.addPositionalArgument(QStringLiteral("FILE|FOLDER"),
                                QStringLiteral("Images, or folders of images; '--' ends the "
                                               "options."),
                                QStringLiteral("[--] FILE|FOLDER..."));
}

bool CliCommandLine::parse(std::string *error) {
  // Uses parse() and not process(), which would print and exit by itself on an error or on a help
  // or version request; here the caller keeps that decision.
  if (parser_.parse(args_.forParser()))
    return true;
  // The caller may pass null when it does not want the reason.
  if (error)
    *error = parser_.errorText().toStdString();
  return false;
}

bool CliCommandLine::helpRequested() const {
  // This and the queries after it read what parse() stored, so parse() must have run first. They
  // need no target sizes, unlike options(), and can therefore be asked before a size list is
  // loaded.
  return parser_.isSet(help_);
}
bool CliCommandLine::workerRequested() const {
  return parser_.isSet(worker_);
}
bool CliCommandLine::quietRequested() const {
  return parser_.isSet(quiet_);
}
bool CliCommandLine::verboseRequested() const {
  return parser_.isSet(verbose_);
}
bool CliCommandLine::versionRequested() const {
  return parser_.isSet(version_);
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
    std::string error;
    // raw() takes the parser's text back to the exact argument bytes, which matters for names and
    // paths that are not valid UTF-8. The folder and the inputs below go the same way.
    if (!parseFormats(args_.raw(parser_.value(formats_)), sizes, ids, error))
      return error;
    o.formats = std::move(ids);
  }
  if (parser_.isSet(out_)) {
    // An explicitly empty value is an error, whereas leaving the option out keeps outDir unset and
    // the stored destination in use.
    o.outDir = std::filesystem::path(args_.raw(parser_.value(out_)));
    if (o.outDir->empty())
      return std::string("--out needs a folder");
  }
  if (parser_.isSet(type_)) {
    o.type = fcFileType_fromString(parser_.value(type_).toStdString());
    if (!o.type)
      return std::string("--type must be jpeg, png or tiff");
  }
  if (parser_.isSet(quality_)) {
    // wholeNumber() gives none for bad text and for values out of range alike, so one message
    // covers both: "0", "101" and "high" are refused, "1" and "100" accepted.
    o.quality = wholeNumber(parser_.value(quality_), 1, 100);
    if (!o.quality)
      return std::string("--quality must be a whole number from 1 to 100");
  }
  o.overwrite = parser_.isSet(overwrite_);
  if (parser_.isSet(jobs_)) {
    // Left unset when the option is absent, so the default count is for the user of the struct to
    // choose.
    o.jobs = wholeNumber(parser_.value(jobs_), 1, 256);
    if (!o.jobs)
      return std::string("--jobs must be a whole number from 1 to 256");
  }
  o.dryRun = parser_.isSet(dryRun_);
  o.json = parser_.isSet(json_);
  o.regions = parser_.isSet(regions_);
  o.quiet = parser_.isSet(quiet_);
  o.verbose = parser_.isSet(verbose_);
  // Checked after both flags are read, and before the inputs are collected.
  if (o.quiet && o.verbose)
    return std::string("--quiet and --verbose exclude each other");
  o.recursive = parser_.isSet(recursive_);
  o.listFormats = parser_.isSet(listFormats_);
  o.listModels = parser_.isSet(models_);
  o.fetchModels = parser_.isSet(fetchModels_);
  o.offline = parser_.isSet(offline_);
  if (o.fetchModels && o.offline)
    return std::string("--fetch-models and --offline exclude each other");
  // An empty list of inputs is not an error at this point: options such as the listing ones need
  // none, so a caller that does need files has to check.
  for (const QString &p : parser_.positionalArguments())
    o.inputs.push_back(args_.raw(p));
  return o;
}
