# quendo_version_resource(TARGET DESCRIPTION): on Windows, a VERSIONINFO
# resource in the target's file with the project's version, the product name
# and DESCRIPTION (tests/windows/check_version_info.py reads it back).
function(quendo_version_resource target description)
    if(NOT WIN32)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(version_file_type VFT_APP)
    else()
        set(version_file_type VFT_DLL)
    endif()
    set(version_description ${description})
    set(version_file_name $<TARGET_FILE_NAME:${target}>)
    set(version_internal_name $<TARGET_FILE_BASE_NAME:${target}>)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version_info.rc.in ${rc}.in @ONLY)
    # The file name is known when generating only.
    file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)
    target_sources(${target} PRIVATE ${rc})
endfunction()
