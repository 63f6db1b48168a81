#pragma once

/// Worker threads for a machine with `logical_processors`: at least 2, at most 8.
constexpr unsigned worker_count(unsigned logical_processors) {
  const unsigned capped = logical_processors < 8u ? logical_processors : 8u;
  return capped > 2u ? capped : 2u;
}
