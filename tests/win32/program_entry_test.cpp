// The program's start under wine: arguments as UTF-8, worker mode, the exit
// codes, and the executable's own resources. The program is cartolan.exe
// with a stand-in for the application (stand_in/stand_in_app.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "runner/win32/program_entry.h"
#include "win32_support.h"

namespace cartolan {
namespace {

using namespace cartolan::testing;

const std::wstring kWindowKey = L"Software\\Cartolan\\Window";

// The quotes keep a folder name with spaces in one word. Callers append their arguments directly,
// so a tail that is not empty has to begin with a space.
std::wstring program() { return L"\"" + selfFolder() + L"cartolan.exe\""; }

// Each part ends at its NUL, so empty arguments are kept: "a", NUL, NUL gives "a" and "". Empty
// input gives no parts, and bytes after the last NUL are dropped.
std::vector<std::string> splitAtNul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(bytes.substr(start, end - start));
  return parts;
}

// A file that cannot be opened reads as empty, which splitAtNul then turns into no arguments.
std::string readFile(const std::wstring& path) {
  std::string bytes;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// With 0 as its number, GetTempFileNameW picks a free name and creates an empty file there, so the
// caller has to delete it.
std::wstring temporaryFile() {
  wchar_t folder[MAX_PATH];
  wchar_t path[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, L"arg", 0, path);
  return path;
}

TEST(ToUtf8, ConvertsValidArgumentsAndEmptiesTheRest) {
  struct Case {
    const char* what;
    std::wstring argument;
    std::string expected;
  };
  // The clef lies outside the 16-bit range: two units in UTF-16, four bytes in UTF-8. An unpaired
  // surrogate empties the whole argument, not just the bad unit, and length is limited to 32767
  // units.
  const std::vector<Case> cases = {
      {"plain", L"a b", "a b"},
      {"accents, euro and a clef", L"\u00e9\u20ac\U0001D11E", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"},
      {"empty", L"", ""},
      {"lone high surrogate", std::wstring(L"x") + wchar_t(0xD800) + L"y", ""},
      {"lone low surrogate", std::wstring(1, wchar_t(0xDC00)), ""},
      {"longest whole", std::wstring(32767, L'a'), std::string(32767, 'a')},
      {"cut after 32767 units", std::wstring(40000, L'a'), std::string(32767, 'a')},
      // The cut falls between the halves of a pair: what is left is invalid.
      {"cut inside a pair", std::wstring(32766, L'a') + L"\U0001D11E", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(toUtf8(c.argument.c_str()), c.expected) << c.what;
  EXPECT_EQ(toUtf8(nullptr), "");
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { deleteRegistryKey(kWindowKey); }
  void TearDown() override { deleteRegistryKey(kWindowKey); }
};

// Starts cartolan.exe with the exact tail of a command line, waits for its
// window to show, reads the arguments it received, closes the window and
// gives the arguments; the exit code goes to exitCode.
std::vector<std::string> argumentsReceived(const std::wstring& tail, DWORD& exitCode, bool& shown) {
  const std::wstring file = temporaryFile();
  ChildProcess child(program() + tail, L"CARTOLAN_STAND_IN_ARGUMENTS=" + file);
  shown = false;
  // Both results are set before the early return, so a child that did not start reads as not shown
  // and not ended.
  exitCode = 0xFFFFFFFF;
  if (!child.started()) return {};
  HWND window = nullptr;
  shown = pumpUntil([&] {
    window = hostWindowOf(child.id());
    return window && IsWindowVisible(window);
  });
  const std::vector<std::string> arguments = splitAtNul(readFile(file));
  // Without a window nothing asks the child to end; wait then gives 0xFFFFFFFF after its limit,
  // and the child is ended by the destructor.
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  exitCode = child.wait();
  DeleteFileW(file.c_str());
  return arguments;
}

TEST_F(ProgramTest, ArgumentsReachTheAppAsTheSystemSplitsThem) {
  DWORD exitCode = 0;
  bool shown = false;
  // A high surrogate without its other half cannot become UTF-8. It must arrive as an empty string
  // and keep its place, hence the second "" in the expected list.
  const std::wstring unpaired = std::wstring(L"z") + wchar_t(0xD800);
  // The worker switch must match a whole argument exactly: another case, an added "=1" or a
  // leading "x" leaves the program in its normal mode.
  const std::vector<std::string> received = argumentsReceived(
      L" \"a b\" --PDF-WORKER --pdf-worker=1 x--pdf-worker \"\" " + unpaired, exitCode, shown);
  EXPECT_TRUE(shown) << "none of these selects worker mode";
  EXPECT_EQ(received, (std::vector<std::string>{"a b", "--PDF-WORKER", "--pdf-worker=1", "x--pdf-worker", "", ""}));
  EXPECT_EQ(exitCode, 0u) << "closing the window ends the loop";
  // A missing key is turned into an empty map, so the check fails with a size of 0 instead of
  // reading an empty optional.
  EXPECT_EQ(registryDwords(kWindowKey).value_or(std::map<std::string, long long>{}).size(), 5u)
      << "a normal start saves its placement";

  EXPECT_EQ(argumentsReceived(L"", exitCode, shown), std::vector<std::string>{}) << "no program path";
  EXPECT_TRUE(shown);
  EXPECT_EQ(exitCode, 0u);
}

TEST_F(ProgramTest, AWorkerStaysHiddenLeavesTheRegistryAloneAndKeepsItsStreams) {
  std::string input;
  // Since 7 is odd, each run of 256 bytes holds every byte value, NUL and line ends included, so a
  // text-mode stream would show. The i / 256 term shifts the pattern from run to run: byte 1 is 7
  // and byte 257 is 8, which exposes lost or repeated blocks.
  for (int i = 0; i < 300000; ++i) input += static_cast<char>((i * 7 + i / 256) & 0xFF);
  // The switch comes second here, so it must be found after another argument as well.
  ChildProcess worker(program() + L" x --pdf-worker");
  ASSERT_TRUE(worker.started());
  // Its window exists, made with the content, and is not shown.
  ASSERT_TRUE(pumpUntil([&] { return hostWindowOf(worker.id()) != nullptr; }));
  pumpFor(300);
  EXPECT_FALSE(IsWindowVisible(hostWindowOf(worker.id())));
  ASSERT_TRUE(worker.write(input));
  worker.closeInput();
  const std::string output = worker.readAllOutput();
  EXPECT_EQ(worker.wait(), 0u);
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not 300000 bytes of data.
  EXPECT_TRUE(output == input) << "got " << output.size() << " bytes of " << input.size();
  EXPECT_EQ(registryDwords(kWindowKey), std::nullopt);
}

TEST_F(ProgramTest, ContentThatCannotBeMadeExitsWithOneAndSavesNothing) {
  // A lone Width is the marker: a failed start must neither change it nor add the other values.
  setRegistryDword(kWindowKey, L"Width", 900);
  ChildProcess failing(program(), L"CARTOLAN_STAND_IN_FAIL=1");
  ASSERT_TRUE(failing.started());
  EXPECT_EQ(failing.wait(), 1u);
  EXPECT_EQ(registryDwords(kWindowKey), (std::map<std::string, long long>{{"Width", 900}}));
}

// One string of the version resource's US English, code page 1252 table.
std::wstring versionString(const std::vector<BYTE>& info, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\040904E4\\" + name;
  // A missing string gives an empty result. The value found points into info, so it is copied
  // before it is returned.
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(Resources, VersionNamesPellomarCartolanAndTheBuildIdentity) {
  const std::wstring self = selfPath();
  const DWORD size = GetFileVersionInfoSizeW(self.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(self.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half packs two 16-bit numbers: 0.9 in the upper one, 6 and the build number 14 in the
  // lower one, matching the text "0.9.6+14" below.
  EXPECT_EQ(fixed->dwFileVersionMS, (0u << 16) | 9u);
  EXPECT_EQ(fixed->dwFileVersionLS, (6u << 16) | 14u);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(versionString(info, L"CompanyName"), L"Pellomar");
  EXPECT_EQ(versionString(info, L"OriginalFilename"), L"cartolan.exe");
  EXPECT_EQ(versionString(info, L"FileVersion"), L"0.9.6+14");
  EXPECT_EQ(versionString(info, L"ProductVersion"), L"0.9.6+14");
  for (const wchar_t* name : {L"FileDescription", L"InternalName", L"ProductName"})
    EXPECT_EQ(versionString(info, name), L"Cartolan") << std::string(name, name + wcslen(name));
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Four bytes are exactly one pair of language and code page. 0x0409 and 1252, which is 0x04E4,
  // are the same pair that names the string table 040904E4.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);
}

#pragma pack(push, 2)
// An entry takes 14 bytes in the resource. With default packing the DWORD would pad the struct to
// 16, and each entry after the first would be read from the wrong place.
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bitsPerPixel;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(Resources, IconGroup101HoldsNine32BitPngImages) {
  const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_NE(found, nullptr);
  const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  ASSERT_NE(group, nullptr);
  // The group starts with three 16-bit words, the last of which is the count, so the count is at
  // byte 4 and the entries begin at byte 6.
  const WORD count = *reinterpret_cast<const WORD*>(group + 4);
  ASSERT_EQ(count, 9);
  const auto* entries = reinterpret_cast<const IconGroupEntry*>(group + 6);
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    // 256 does not fit in a byte and is stored as 0.
    sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
    EXPECT_EQ(entries[i].width, entries[i].height);
    EXPECT_EQ(entries[i].bitsPerPixel, 32);
    const HRSRC image = FindResourceW(nullptr, MAKEINTRESOURCEW(entries[i].id), MAKEINTRESOURCEW(3) /* RT_ICON */);
    ASSERT_NE(image, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, image)));
    // A PNG file begins with one non-text byte followed by the letters "PNG", hence the step of 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 1, 3), "PNG");
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)), nullptr);
}

TEST(Resources, TheManifestAsksNoElevationPerMonitorDpiAndWindows10) {
  const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(found, nullptr);
  // Resource data has no closing NUL, so its length has to come from SizeofResource.
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                             SizeofResource(nullptr, found));
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
  // This is the identifier by which a manifest declares support for Windows 10.
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
  // Checks the setting in force for the running process, beyond the manifest's text.
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
}

}  // namespace
}  // namespace cartolan
