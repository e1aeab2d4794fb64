// The application object: its own hidden top-level window (class
// "TApplication", caption = the title), the forms it created and destroys in
// reverse order, the message loop that runs until the main form closes, hooks
// on the application window, and the default handling of an error that
// escapes an event handler: a message box with the error's text, then on.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tav::forms {

class TForm;

// A message of the application window as a hook sees it.
struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

class TApplication {
 public:
  TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  ~TApplication();

  // The one application object of the process, or nullptr before it exists.
  static TApplication* Instance();

  HWND Handle() const { return wnd_; }
  std::string Title() const { return title_; }
  void SetTitle(const std::string& title);
  // When false, the main form stays hidden when Run starts.
  bool ShowMainForm = true;

  // Creates a form, runs its creation handler and keeps it until this object
  // is destroyed. The first form created is the main form. An error in the
  // creation handler is reported and creation goes on.
  template <typename T, typename... Args>
  T& CreateForm(Args&&... args) {
    auto form = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *form;
    Adopt(std::move(form));
    return ref;
  }
  TForm* MainForm() const { return mainForm_; }

  // Creates an object that is no window (a data module) among the forms: its
  // DataModuleCreate runs now (an error is reported and creation goes on),
  // and its DataModuleDestroy runs, and it is freed, in its place in the
  // reverse order of creation.
  template <typename T, typename... Args>
  T& CreateDataModule(Args&&... args) {
    auto module = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *module;
    AdoptModule(module, [&ref] { ref.DataModuleDestroy(); });
    guardedCreate([&ref] { ref.DataModuleCreate(); });
    return ref;
  }

  // A hook sees every message of the application window before its normal
  // processing; it returns true (after setting Result) to mark it handled.
  using Hook = std::function<bool(TMessage&)>;
  int HookMainWindow(Hook hook);
  void UnhookMainWindow(int id);

  // Message loop until the main form closes (or Terminate).
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Default error handling; OnException replaces the message box.
  std::function<void(const std::exception&)> OnException;
  void HandleException(const std::exception& e);
  void ShowException(const std::exception& e);

  // Destroys the forms in reverse order of creation, running each one's
  // destruction handler first.
  void DestroyForms();

 private:
  void Adopt(std::unique_ptr<TForm> form);
  void AdoptModule(std::shared_ptr<void> module, std::function<void()> destroy);
  static void guardedCreate(const std::function<void()>& create);
  static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);

  HWND wnd_ = nullptr;
  std::string title_;
  // A created form, or a data module with its destruction handler.
  struct TOwned {
    std::unique_ptr<TForm> form;
    std::shared_ptr<void> module;
    std::function<void()> destroy;
  };
  std::vector<TOwned> forms_;
  TForm* mainForm_ = nullptr;
  std::vector<std::pair<int, Hook>> hooks_;
  int nextHookId_ = 1;
  bool terminated_ = false;
};

// Translates and dispatches one message, with the dialog keys (Tab, Enter,
// Escape) of the form it belongs to.
void dispatchMessage(MSG& msg);
// Handles the messages waiting now (with or without an application object).
void processMessages();
// Sends the exception being handled to the application's handler (or shows it).
void handleCurrentException();

}  // namespace tav::forms
