// SPDX-License-Identifier: MIT
// Shared libraries loaded on first use rather than linked: a process that
// never needs one does not pay for mapping and relocating it, and all it
// pulls in, at every start. Each is opened once by its soname (whichever
// thread comes first), the functions used are looked up into a table, and it
// stays loaded for the life of the process. Header-only, so that the tool
// loads its own libraries the same way.
#ifndef QUELVANT_EB_DL_H
#define QUELVANT_EB_DL_H

#include <dlfcn.h>
#include <mutex>
#include <string>
#include <utility>

namespace quelvant {

// A table's member for one function, by its own name and type: a table is
// `struct api { LIST(EB_DL_MEMBER) };` for an X macro LIST of names.
#define EB_DL_MEMBER(name) decltype(&::name) name;
// `return true LIST(EB_DL_FIND);` in a table's fill function (whose
// parameters are `dl_symbols &symbols, API &api`) looks every member up, and
// stops at the first one missing.
#define EB_DL_FIND(name) &&symbols.find(#name, api.name)

// The symbols of one opened library, for a table's fill function.
class dl_symbols {
  public:
    dl_symbols(void *handle, const char *library, std::string &why)
        : handle_(handle), library_(library), why_(why) {}

    // Sets out to the function `name`; false (with the reason) when the
    // library lacks it.
    template <class F> bool find(const char *name, F *&out) {
        out = reinterpret_cast<F *>(::dlsym(handle_, name));
        if (!out)
            why_ = std::string(library_) + " lacks " + name;
        return out != nullptr;
    }
    // Sets the reason a fill function fails for beyond a missing function.
    void fail(std::string why) { why_ = std::move(why); }

  private:
    void *handle_;
    const char *library_;
    std::string &why_;
};

// One library and its table of functions. fill looks the functions up (and
// may start the library); false when the library cannot serve.
template <class Api> class dl_library {
  public:
    using fill_fn = bool (*)(dl_symbols &symbols, Api &api);

    // soname: what dlopen is given; library: its name in messages.
    dl_library(const char *soname, const char *library, fill_fn fill)
        : soname_(soname), library_(library), fill_(fill) {}
    dl_library(const dl_library &) = delete;
    dl_library &operator=(const dl_library &) = delete;

    // The table, the library loaded on the first call; nullptr with the
    // reason ("libfoo cannot be loaded: ...", "libfoo lacks foo_bar") in why
    // when it cannot be, on this call and every later one.
    const Api *load(std::string &why) {
        std::call_once(once_, [this] { open(); });
        if (!ready_) {
            why = why_;
            return nullptr;
        }
        return &api_;
    }

    // The table; only once load has succeeded.
    const Api &api() const { return api_; }

  private:
    void open() {
        void *handle = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *error = ::dlerror();
            why_ = std::string(library_) + " cannot be loaded: " + (error ? error : soname_);
            return;
        }
        dl_symbols symbols(handle, library_, why_);
        ready_ = fill_(symbols, api_);
    }

    const char *soname_;
    const char *library_;
    fill_fn fill_;
    std::once_flag once_;
    Api api_{};
    bool ready_ = false;
    std::string why_;
};

} // namespace quelvant

#endif
