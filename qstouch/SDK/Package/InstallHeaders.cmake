# Installs the SDK's public headers listed at build time: "source<TAB>destination" per line.
file(STRINGS "${sdk_header_list}" sdk_headers)
foreach(line IN LISTS sdk_headers)
    string(REPLACE "\t" ";" pair "${line}")
    list(GET pair 0 source)
    list(GET pair 1 destination)
    get_filename_component(folder "${destination}" DIRECTORY)
    file(INSTALL FILES "${sdk_source_dir}/${source}"
        DESTINATION "${CMAKE_INSTALL_PREFIX}/${sdk_include_dir}/${folder}")
endforeach()
# Former paths of moved entry headers: "former=current" each.
foreach(pair IN LISTS sdk_former_headers)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 former)
    list(GET pair 1 current)
    file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${sdk_include_dir}/${former}"
        "// Moved; kept so that hosts' includes still build.\n#pragma once\n#include \"${current}\"\n")
endforeach()
