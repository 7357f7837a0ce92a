#pragma once
// What a tester's or unpacker's exit status says about the archive. Only a status that the tool
// documents as damage in the data means "damaged"; a status it gives for anything else (an
// unsupported method, a missing password, a full disk, a status it does not document at all)
// says nothing about the archive.

#include <string_view>

namespace kelvane::tools {

/// The tools whose statuses are read.
enum class Tester { kUnzip, kSevenZip, kArj, kLhasa, kLsar, kNomarch, kUnar };

/// What one status means.
enum class StatusMeaning { kSound, kDamaged, kNoVerdict };

/// The meaning of `status` from `tester`; `output` is what the tool printed (7-Zip gives one
/// status for damage and for much else, and says which in its output).
StatusMeaning MeaningOfStatus(Tester tester, int status, std::string_view output = {});

}  // namespace kelvane::tools
