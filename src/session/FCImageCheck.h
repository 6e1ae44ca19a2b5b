// Why a file is no usable image, in words a user can act on. The imaging kit only says
// yes or no; a front end that names each failure needs the reason.
#pragma once

#include <filesystem>
#include <string>

// "unreadable: <system reason>", "not an image: empty file", "not an image: unknown format",
// "not an image: damaged header", "too large: W x H pixels (the limit is N megapixels)", or
// "not an image: truncated or corrupt data" for a file whose header is sound. Call it for a
// file the kit refused (or whose pixels did not decode).
std::string fcImageCheck_whyNotAnImage(const std::filesystem::path &path);
