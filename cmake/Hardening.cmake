# Hardened binaries on both systems; tests/build reads the flags back from the
# built files, so that none can silently go.
if(WIN32)
    # ASLR and DEP. A 32-bit image has no high-entropy ASLR, and GNU ld writes
    # no SafeSEH table (the code registers no SEH handlers of its own).
    add_link_options(-Wl,--dynamicbase -Wl,--nxcompat)
else()
    add_compile_options(-fstack-protector-strong)
    # Fortified string and memory calls need the optimiser; the sanitizers
    # check those calls themselves.
    if(NOT QUENDO_SANITIZE AND NOT QUENDO_FUZZ)
        add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
    # Full RELRO: relocations done at load time, then read-only.
    add_link_options(-Wl,-z,relro,-z,now)
    include(CheckPIESupported)
    check_pie_supported()
endif()
