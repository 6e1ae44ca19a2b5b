// SPDX-License-Identifier: Apache-2.0
// The learned models' store: what each model is (hub repository, pinned revision, file, size,
// SHA-256), where it is found, and how it is fetched. A model is looked for in the folders the
// user chose, then in the Hugging Face cache that every hub client shares (its documented
// layout, so a model fetched once by any tool is not fetched again), and only then downloaded
// from the hub into that cache. Nothing is handed out that did not pass its checksum.
#pragma once

#include <cstdint>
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

  // $HF_HUB_CACHE, else $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub (~/.cache).
  static std::filesystem::path hubCache();
  // $HF_ENDPOINT without its trailing "/", else the public hub.
  static std::string endpoint();
  // HF_HUB_OFFLINE set to a true value, or setOffline(true).
  static bool offline();
  static void setOffline(bool offline);
  // The folders searched before the cache: TAVOLUX_MODEL_PATH's (colon-separated) and the one
  // given by setUserFolder (the application's setting).
  static std::vector<std::filesystem::path> userFolders();
  static void setUserFolder(const std::filesystem::path &folder);
  // While set, downloads in progress end within a second and new ones are refused (a program
  // that quits does not wait for a model).
  static void setDownloadsCancelled(bool cancelled);

  // Where spec's file is now, checked; never downloads.
  static Found locate(const ModelSpec &spec);
  // Downloads spec's file into the cache (a temporary file, checked, then renamed into
  // place), whatever is there already. Refused when offline.
  static Found fetch(const ModelSpec &spec, const Progress &progress = {});
  // locate(), else fetch() when allowed and not offline. A cached file that fails its check
  // is removed and fetched again once.
  static Found obtain(const ModelSpec &spec, bool allowDownload, const Progress &progress = {});

  // The file's SHA-256 in lower-case hex; empty when it cannot be read.
  static std::string sha256Of(const std::filesystem::path &file);
  // Whether file is spec's, by size and checksum. A file checked once is remembered by its
  // identity (device, inode, size, modification time) in our own cache folder, so that a
  // model is not hashed again at every start.
  static bool verify(const ModelSpec &spec, const std::filesystem::path &file);
};

} // namespace qvvision
