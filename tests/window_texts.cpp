// Prints the texts of the child windows of every visible top-level window whose caption is the
// argument, one text a line, in UTF-8: what a test that drives a Windows program through the X
// server cannot read off it, such as the text of a message box. Usage: window_texts CAPTION
#include <windows.h>

#include <string>

namespace {

std::wstring WindowText(HWND window) {
  std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
  text.resize(GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
  return text;
}

BOOL CALLBACK AddChild(HWND child, LPARAM texts) {
  *reinterpret_cast<std::wstring*>(texts) += WindowText(child) + L'\n';
  return TRUE;
}

struct Search {
  const wchar_t* caption;
  std::wstring texts;
};

BOOL CALLBACK AddTopLevel(HWND window, LPARAM search) {
  auto* s = reinterpret_cast<Search*>(search);
  if (IsWindowVisible(window) && WindowText(window) == s->caption) {
    EnumChildWindows(window, AddChild, reinterpret_cast<LPARAM>(&s->texts));
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  Search search = {argv[1], {}};
  EnumWindows(AddTopLevel, reinterpret_cast<LPARAM>(&search));
  const int units = static_cast<int>(search.texts.size());
  std::string bytes(
      WideCharToMultiByte(CP_UTF8, 0, search.texts.data(), units, nullptr, 0, nullptr, nullptr),
      '\0');
  WideCharToMultiByte(CP_UTF8, 0, search.texts.data(), units, bytes.data(),
                      static_cast<int>(bytes.size()), nullptr, nullptr);
  // Bytes as they are, past any console code page.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
  return 0;
}
