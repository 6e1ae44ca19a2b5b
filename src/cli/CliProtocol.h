// SPDX-License-Identifier: Apache-2.0
// The messages between tavolux-cli and its worker processes: one JSON object a line, each with
// a "kind".
//   parent to worker (standard input): "options" once, then "file" {index, count, path} per
//   file; the end of input ends the worker.
//   worker to parent (standard output): "result" {record} (a record of CliOutput), "trace"
//   {text}, "error" {text}, and "done" {index, ok} when a file is finished.
// A worker's standard error carries failure texts only (of the engine and its libraries, or
// of a worker that dies): all of it is passed on to standard error.
// JSON text must be UTF-8 and a file name on Linux need not be, so every text that may hold a
// path travels as base64 of its bytes.
#pragma once

#include "cli/CliOutput.h"

#include <optional>
#include <string>

std::string cli_base64(const std::string &bytes);
std::optional<std::string> cli_fromBase64(const std::string &text);
inline CliJson cli_bytesToJson(const std::string &bytes) {
  return cli_base64(bytes);
}
// None when json is not a base64 string.
std::optional<std::string> cli_bytesFromJson(const CliJson &json);
// A record with every string value (keys stay) as base64 of its bytes, and back; none when a
// string does not decode.
CliJson cli_encodeStrings(const CliJson &json);
std::optional<CliJson> cli_decodeStrings(const CliJson &json);
