// Fills a site's bulletin board and forum with made-up articles, for the benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace nimbex {

struct PostingFillOptions {
  int32_t articles = 0;       // on the one open board, and twice as many in the forum
  int32_t sessions = 0;       // forum sessions the forum's articles are spread over
  int32_t private_group = 0;  // when non-zero, a board and a forum open to this group only
};

struct PostingFillResult {
  bool ok = false;
  std::string message;  // what went wrong, or what was made
  int32_t board = 0;    // the open board and forum
  int32_t article = 0;  // the open board's newest article
  int32_t forum = 0;
  int32_t session = 0;  // the session posted to last
};

// Adds, in one commit per database, the board "Board 1" with `articles` articles and the
// forum "Forum 1" with `sessions` sessions holding 2 x `articles` articles (the first of
// each session opens it, the others reply in turn), all posted by guests through the
// module commands, as pages post them. With a private group, a board and a forum open to
// that group get ten articles each, posted last (so they are the newest). REQUIRES: the
// site has no administrator password yet (the commands that make boards are the
// administrator's).
PostingFillResult FillPostings(const std::string& site_directory,
                               const PostingFillOptions& options);

}  // namespace nimbex
