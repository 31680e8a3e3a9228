#pragma once
// The program's one source of random bytes, and the texts made of them. Two kinds, by what the
// bytes are for:
// - secret: tokens, verifiers, keys and anything a guess would open. Only the system's
//   cryptographic generator serves, and its failure is an error the caller reports.
// - unique: names and ids that must not collide but guard nothing (a temporary folder, a batch
//   id). The cryptographic generator when it answers, otherwise the system's random device
//   mixed with the clock and a counter of this process; these never fail.

#include <cstddef>
#include <span>
#include <string>

#include "core/result.h"

namespace quvix::core::text {

Result<void> fill_secret_random(std::span<unsigned char> out);
// Lower-case hex of `bytes` random bytes (twice as many characters); the bytes are wiped.
Result<std::string> secret_random_hex(std::size_t bytes);
Result<std::string> secret_uuid_v4();

void fill_unique_random(std::span<unsigned char> out);
std::string unique_uuid_v4();
std::string unique_random_hex(std::size_t bytes);
// `n` characters of A–Z, a–z and 0–9.
std::string unique_random_alphanumeric(std::size_t n);

} // namespace quvix::core::text
