"""The TLS module's calls into the program are all in the program's export
list and exported by it: a call added to the module without its entry would
only fail when a server with HTTPS starts.
    tls_module_imports.py MODULE PROGRAM LIST"""
import re
import subprocess
import sys


def symbols(path, which):
    out = subprocess.run(["nm", "-D", which, path], capture_output=True, text=True, check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def main():
    module, program, listed = sys.argv[1:4]
    with open(listed) as f:
        listed_names = set(re.findall(r"^\s*(_Z\w+);", f.read(), re.M))
    # Only the module's undefined symbols that the program defines: the rest are the C library's and OpenSSL's.
    wanted = {name for name in symbols(module, "--undefined-only") if re.match(r"_Z(T[IVS])?N2bx", name)}
    exported = symbols(program, "--defined-only")
    failures = []
    for name in sorted(wanted - listed_names):
        failures.append("called by the module, not in %s: %s" % (listed, name))
    for name in sorted(wanted - exported):
        failures.append("not exported by the program: %s" % name)
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
