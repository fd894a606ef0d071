# qx_export_only(<target> <list without extension>): the library exports
# exactly the names of <list>.map (a version script, ELF) or <list>.def
# (a module-definition file, PE); nothing else of its code is visible.
function(qx_export_only target list)
    if(WIN32)
        # Without the flag an empty EXPORTS list would export every symbol.
        target_sources(${target} PRIVATE ${list}.def)
        target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
    else()
        target_link_options(${target} PRIVATE -Wl,--version-script=${list}.map)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list}.map)
    endif()
endfunction()

# No unique symbols, so unloading a library really unloads it (ELF only; GCC
# makes them, clang does not and refuses the flag).
function(qx_no_unique_symbols target)
    if(NOT WIN32)
        target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    endif()
endfunction()
