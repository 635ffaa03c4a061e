"""The extension module holds no process-wide state that a fork could find half made.

A function-local static with a dynamic initialiser sits behind a guard variable (mangled
`_ZGV...`): the first thread to use it marks the guard pending, runs the initialiser, and marks it
done, while other threads wait. A fork while a thread is inside that initialiser copies the pending
mark into a child that has no such thread, and the child's first use waits for ever. State made as
the library loads has no guard, and a guard that a fork handler completes before the fork is never
pending in a child. A static member or inline variable with a dynamic initialiser has a guard too,
which keeps the files that use it from making it twice; it is flagged all the same, to be allowed
with its reason. Guards of thread_local statics are left out: each thread has its own, and a fork
copies only the forking thread's.

The guards are read from the module's symbol table with binutils' nm."""

import shutil
import subprocess

import vorn._native as native

# Guards a fork cannot leave pending, each with why: mangled name -> reason. An entry must say what
# makes the state whole before any fork, e.g. that a fork handler calls its accessor before the
# fork (support/fork_handlers.h, hold_across_fork).
ALLOWED_GUARDS = {}


def tool(name):
    path = shutil.which(name)
    # CI has binutils wherever it has g++; a missing tool must not pass as a module without guards.
    assert path, f"{name} (binutils) is needed to read the module's symbol table"
    return path


def symbols(path):
    """(name, type, section) of each symbol `path` defines."""
    listing = subprocess.run([tool("nm"), "--format=sysv", "--defined-only", str(path)], check=True,
                             capture_output=True, text=True).stdout
    for line in listing.splitlines():
        fields = [field.strip() for field in line.split("|")]
        if len(fields) == 7:
            yield fields[0], fields[3], fields[6]


def process_wide_guards(path):
    """The mangled names of the guard variables in `path` that are not thread-local."""
    found = set()
    for name, kind, section in symbols(path):
        thread_local = kind == "TLS" or section in (".tbss", ".tdata")
        if name.startswith("_ZGV") and not thread_local:
            found.add(name)
    return found


def demangled(names):
    names = sorted(names)
    if not names:
        return {}
    lines = subprocess.run([tool("c++filt")], input="\n".join(names), check=True, capture_output=True,
                           text=True).stdout.splitlines()
    return dict(zip(names, lines))


FIXTURE = r"""
#include <cstdlib>

// Dynamic initialisers behind a guard: a function-local static and an inline static member.
const char* first_use() {
  static const char* const home = std::getenv("HOME");
  return home;
}
struct Holder {
  static inline const char* const name = std::getenv("USER");
};
const char* held() { return Holder::name; }

// No process-wide guard: a thread-local, a constant, and state made as the library loads.
const char* per_thread() {
  thread_local const char* const shell = std::getenv("SHELL");
  return shell;
}
int constant() {
  static const int value = 42;
  return value;
}
const char* const at_load = std::getenv("PATH");
"""


def test_the_guards_of_a_small_library_are_found_and_thread_locals_left_out(tmp_path):
    # Shows that the listing below sees what it looks for: a module without guards and a listing
    # that misses them would look alike.
    compiler = shutil.which("g++") or shutil.which("c++")
    assert compiler, "a C++ compiler is needed to build the small library"
    source = tmp_path / "statics.cpp"
    source.write_text(FIXTURE)
    library = tmp_path / "libstatics.so"
    subprocess.run([compiler, "-std=c++20", "-O2", "-fPIC", "-shared", "-o", str(library), str(source)], check=True)
    assert set(demangled(process_wide_guards(library)).values()) == {
        "guard variable for first_use()::home",
        "guard variable for Holder::name",
    }
    # The thread-local's guard is there, only left out.
    assert any(name.startswith("_ZGV") and kind == "TLS" for name, kind, _ in symbols(library))


def test_the_module_has_no_guard_a_fork_could_leave_pending():
    names = [name for name, _, _ in symbols(native.__file__)]
    # A stripped module lists nothing, and would pass whatever it held.
    assert any(name.startswith("_ZN4vorn") for name in names), f"{native.__file__} has no symbol table"
    guards = process_wide_guards(native.__file__)
    unexpected = demangled(guards - ALLOWED_GUARDS.keys())
    assert not unexpected, (
        "process-wide state behind a guard variable, which a fork while a thread makes it leaves the child "
        "waiting on for ever (make it as the library loads, at namespace scope, or allow it in ALLOWED_GUARDS "
        "with the reason no fork finds it half made):\n" +
        "\n".join(f"  {text} ({name})" for name, text in unexpected.items()))
    # An entry whose state has gone would let a new guard of the same name through unseen.
    assert not ALLOWED_GUARDS.keys() - guards, "allowed guards no longer in the module"
