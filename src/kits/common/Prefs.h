// SPDX-License-Identifier: Apache-2.0
// The preference store (QSettings, native format under $XDG_CONFIG_HOME). Always plain text:
// the encryption flags of the callers are accepted and ignored.
#pragma once

#include <string>
#include <vector>

std::string prefs_getValueString(const std::string &key, const std::string &defaultValue,
                                 bool isEncrypted = false);
void prefs_setValueString(const std::string &key, const std::string &value, bool encrypt = false);
// A list of strings; an entry that is missing or not a list of strings reads as empty.
std::vector<std::string> prefs_getStringList(const std::string &key);
void prefs_setStringList(const std::string &key, const std::vector<std::string> &value);
