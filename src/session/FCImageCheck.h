// SPDX-License-Identifier: Apache-2.0
// Why a file is no usable image, in words a user can act on, as the imaging kit tells it.
#pragma once

#include <filesystem>
#include <string>

// "unreadable: <system reason>", "not an image: empty file", "not an image: unknown format",
// "not an image: damaged header", "too large: W x H pixels (the limit is N megapixels)",
// "too large: W x H pixels need N GB of memory to decode (the limit is M GB)", "too large: a PSD
// file of N GB (the limit is M GB)", or "not an image: truncated or corrupt data" (also for a
// file whose header is sound). Call it for a file the kit refused (or whose pixels did not
// decode): it opens and decodes the file again.
std::string fcImageCheck_whyNotAnImage(const std::filesystem::path &path);
