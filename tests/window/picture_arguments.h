// The command line of the picture programs (veltra-web-service-picture of scripts/screenshot
// and scripts/screenshot-windows): FILE [SECONDS], the window's picture saved to FILE SECONDS
// seconds after start-up (10 when not given). Only those test programs read it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace veltra::testing {

struct PictureArguments {
  std::string file;
  int seconds = 10;
};

// `args` without the program's name; nullopt, with the reason on standard error, when they
// are not FILE [SECONDS].
inline std::optional<PictureArguments> ParsePictureArguments(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: veltra-web-service-picture FILE [SECONDS]\n");
    return std::nullopt;
  }
  PictureArguments parsed{args[0]};
  if (args.size() == 2) {
    const std::optional<int> seconds = TryStrToInt(args[1]);
    if (!seconds || *seconds < 0 || args[1].find_first_not_of("0123456789") != std::string::npos) {
      std::fprintf(stderr, "SECONDS is a whole number of seconds\n");
      return std::nullopt;
    }
    parsed.seconds = *seconds;
  }
  return parsed;
}

}  // namespace veltra::testing
