// SPDX-License-Identifier: Apache-2.0
// The learned models' store: what each model is (hub repository, pinned revision, file, size,
// SHA-256), where it is found, and how it is fetched. A model is looked for in the folders the
// user chose, then where it is kept: the Hugging Face cache that every hub client shares (its
// documented layout, so a model fetched once by any tool is not fetched again) for a model on
// the hub, our own cache folder for one fetched from its authors' address. Only then is it
// downloaded there. Nothing is handed out that did not pass its checksum.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvvision {

struct ModelSpec {
  std::string id;       // our short name, used on the command line
  std::string repo;     // "org/name": on the hub, or the authors' repository when url is set
  std::string revision; // a commit id, never a branch
  std::string file;
  std::uint64_t size = 0;
  std::string sha256; // lower-case hex
  std::string licence;
  std::string purpose; // what the analysis uses it for, for people
  // Set for a model the hub does not carry: the authors' own pinned address of the file. Such a
  // model is kept in our own cache folder, never in the hub's.
  std::string url = {}; // empty for hub models (a default, so lists of the others may omit it)
};

// Opens path for reading only when it is a regular file (never blocks on a FIFO or a device);
// -1 otherwise. The descriptor is blocking again once it is known to be a file.
int openRegularFile(const std::filesystem::path &path);
// Removes the temporary files that a process named in them left in dir (those whose name,
// after prefix, carries the id of a process that no longer runs). Files of live processes are
// left alone.
void removeStaleTemporaries(const std::filesystem::path &dir, const std::string &marker);

// The pace of a download as its progress reports it: the rate over the last few seconds and
// the time left at that rate, for the people watching it.
class DownloadPace {
public:
  using Clock = std::chrono::steady_clock;
  void add(std::uint64_t done, Clock::time_point now = Clock::now());
  // Bytes a second over the last few seconds; 0 until two reports a moment apart came.
  double bytesPerSecond() const;
  // Seconds until total at the present rate; negative when not known.
  double secondsLeft(std::uint64_t total) const;
  // "2.4 MB/s, 1 min 10 s left"; empty until the rate is known.
  std::string text(std::uint64_t total) const;

private:
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

class ModelStore {
public:
  static const std::vector<ModelSpec> &known();
  static const ModelSpec *spec(const std::string &id);

  struct Found {
    std::filesystem::path path; // empty when not found
    std::string where;          // "folder", "cache", "download"
    std::string problem;        // why not, for people
    bool ok() const { return !path.empty(); }
  };
  using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
  // A line for people about what the store is doing (waiting for another process's download).
  using Notice = std::function<void(const std::string &text)>;

  // $HF_HUB_CACHE, else $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub (~/.cache).
  static std::filesystem::path hubCache();
  // Our own cache folder: $XDG_CACHE_HOME/tavolux/models (~/.cache when unset). A model fetched
  // from its authors' address is kept in it as <repository's name>/<file>.
  static std::filesystem::path ownCache();
  // $HF_ENDPOINT without its trailing "/", else the public hub.
  static std::string endpoint();
  // The address spec's file is fetched from.
  static std::string source(const ModelSpec &spec);
  // Where fetch() puts spec's file (its hub snapshot entry, or its place in our own cache).
  static std::filesystem::path destination(const ModelSpec &spec);
  // The folder that holds it, for people: the hub cache, or the model's folder in ours.
  static std::filesystem::path keptIn(const ModelSpec &spec);
  // HF_HUB_OFFLINE set to a true value, or setOffline(true).
  static bool offline();
  static void setOffline(bool offline);
  // The folders searched before the cache: TAVOLUX_MODEL_PATH's (colon-separated) and the one
  // given by setUserFolder (the application's setting).
  static std::vector<std::filesystem::path> userFolders();
  static void setUserFolder(const std::filesystem::path &folder);
  // One line for each of those folders that is missing or cannot be read: what was named, by
  // whom, and what is wrong with it. Empty when every one is usable.
  static std::vector<std::string> folderProblems();
  // Removes what dead processes left in the models' folders: their temporary files, and lock
  // files nobody holds. Runs on its own once per process, at the first look-up.
  static void sweepTemporaries();
  // This run goes without the model (the program has said why, once): the vision kit neither
  // looks for it nor says again that it is missing. Inherited by worker processes through
  // TAVOLUX_MODELS_WITHHELD (set by this call).
  static void withhold(const std::string &id);
  static bool withheld(const std::string &id);
  // While set, downloads in progress end within a second and new ones are refused (a program
  // that quits does not wait for a model).
  static void setDownloadsCancelled(bool cancelled);

  // Where spec's file is now, checked; never downloads.
  static Found locate(const ModelSpec &spec);
  // Downloads spec's file to destination(spec) (a temporary file, hashed as it arrives, then
  // renamed into place), whatever is there already; unless another process was downloading
  // it, which is waited for (and said through notice), and its file used. Refused when
  // offline. Ended when no byte comes for HF_HUB_DOWNLOAD_TIMEOUT seconds (10), and when it
  // runs slower than TAVOLUX_DOWNLOAD_MIN_RATE bytes a second (50000) over the last
  // TAVOLUX_DOWNLOAD_RATE_WINDOW seconds (30).
  static Found fetch(const ModelSpec &spec, const Progress &progress = {},
                     const Notice &notice = {});
  // locate(), else fetch() when allowed and not offline. A kept file that fails its check
  // is removed and fetched again once.
  static Found obtain(const ModelSpec &spec, bool allowDownload, const Progress &progress = {},
                      const Notice &notice = {});

  // The file's SHA-256 in lower-case hex; empty when it cannot be read.
  static std::string sha256Of(const std::filesystem::path &file);
  // Whether file is spec's, by size and checksum. A file checked once is remembered by its
  // identity (device, inode, size, modification time) in our own cache folder, so that a
  // model is not hashed again at every start; what can be checked cheaply (a safetensors
  // header and its offsets, an ONNX file's structure) is checked every time, and a file whose
  // mark is a week old is hashed again in the background, its result remembered for the next
  // look-up. why, when given, says what is wrong.
  static bool verify(const ModelSpec &spec, const std::filesystem::path &file,
                     std::string *why = nullptr);
  // The cheap check alone, by the file's kind (its name's extension); true for other kinds.
  static bool soundStructure(const std::filesystem::path &file, std::string *why = nullptr);
  // Waits for the background re-hashes begun so far (for tests, and a tidy end).
  static void waitForBackgroundChecks();
};

} // namespace qvvision
