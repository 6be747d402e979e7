#include "extract/split_tar.h"

#include <string>

#include "base/apple_double.h"
#include "base/diag.h"
#include "platform/file_system.h"

namespace {

constexpr std::u16string_view kFirstSuffix = u".tar.0";
// More slices than any phone writes, and few enough digits that a number never overflows.
constexpr size_t kMaxNumberDigits = 9;

FPath WithSuffix(const FPath& base, const std::string& suffix) {
  FPath path = base;
  path.Concat(std::string_view(suffix));
  return path;
}

// The number of a slice name "<prefix><digits>" as written (no leading zero but for "0"); -1
// for any other name.
long SliceNumber(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string digits = name.substr(prefix.size());
  if (digits.size() > kMaxNumberDigits || (digits.size() > 1 && digits[0] == '0')) return -1;
  long number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

FPath FirstSplitSlice(const FPath& tarFile) {
  if (tarFile.empty()) return FPath();
  FPath first = WithSuffix(tarFile, ".0");
  return platform::IsRegularFile(first.Native()) ? first : FPath();
}

bool IsFirstSplitSlice(const FPath& modulePath) {
  const std::u16string& text = modulePath.Text();
  if (text.size() <= kFirstSuffix.size() ||
      text.compare(text.size() - kFirstSuffix.size(), kFirstSuffix.size(), kFirstSuffix) != 0) {
    return false;
  }
  const FPath unsplit(text.substr(0, text.size() - 2));
  return !unsplit.Exists();
}

std::vector<FPath> SplitSlices(const FPath& first, bool report) {
  std::vector<FPath> slices;
  const std::u16string& text = first.Text();
  if (text.size() < 2) return slices;
  const FPath base(text.substr(0, text.size() - 2));  // without ".0"
  for (long n = 0;; ++n) {
    FPath slice = WithSuffix(base, "." + std::to_string(n));
    if (!platform::IsRegularFile(slice.Native())) break;
    slices.push_back(std::move(slice));
  }

  // A slice beyond the first missing number: the stream cannot go on past the gap.
  if (!report) return slices;
  const std::string prefix = base.FileName().ToAnsi() + ".";
  const long missing = static_cast<long>(slices.size());
  for (const std::string& name : platform::ListRegularFiles(base.Parent().Native())) {
    if (IsAppleDoubleName(name)) continue;
    if (SliceNumber(name, prefix) > missing) {
      DiagPrintf("split archive part missing(%s). \n",
                 WithSuffix(base, "." + std::to_string(missing)).ToAnsi().c_str());
      break;
    }
  }
  return slices;
}
