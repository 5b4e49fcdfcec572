// The stand-in of the system's internet-shortcut library: the web page launcher asks only that the
// file is in the system folder, so it holds nothing but its version record.
namespace {
[[maybe_unused]] constexpr char kPurpose[] = "internet shortcuts";
}  // namespace
