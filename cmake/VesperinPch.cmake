# Precompiled headers for the Qt, Asio, Crypto++ and GoogleTest headers, which
# cost most of a file's compile time here. Targets whose compile flags and
# definitions are identical share one header (SHARE <group>): it is compiled
# once for the group and the others reuse it.
#
# Off by default, measured. GCC 12 keeps a precompiled header as a memory image
# (200-300 MB for these sets) that every file maps and walks whole: a file
# compiled with it cost about as much processor time as parsing the headers.
# Clang's header is cheap to use, but its paths reach ccache verbatim (behind
# -Xclang), so a build in another directory finds nothing in the shared cache.
option(VESPERIN_PCH "Precompile the Qt, Asio, Crypto++ and GoogleTest headers" OFF)

set(VESPERIN_PCH_STD
  <algorithm> <atomic> <chrono> <cstddef> <cstdint> <filesystem> <fstream> <functional> <iostream>
  <map> <memory> <mutex> <optional> <stdexcept> <string> <thread> <unordered_map> <vector>)
set(VESPERIN_PCH_CRYPTO <cryptopp/cryptlib.h> <cryptopp/osrng.h> <cryptopp/rsa.h> <cryptopp/secblock.h>)
set(VESPERIN_PCH_QT_CORE <QByteArray> <QDebug> <QObject> <QPointer> <QString> <QStringList> <QTimer>)
set(VESPERIN_PCH_QT_WIDGETS
  <QApplication> <QColor> <QDialog> <QEvent> <QHBoxLayout> <QIcon> <QLabel> <QLineEdit> <QPainter>
  <QPainterPath> <QPixmap> <QPushButton> <QScrollArea> <QVBoxLayout> <QWidget>)
set(VESPERIN_PCH_QT_TEST <QTest>)
set(VESPERIN_PCH_ASIO <asio.hpp>)
set(VESPERIN_PCH_TEST <gtest/gtest.h>)

if(VESPERIN_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The header's time stamp would make every cached compile that uses it differ.
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

# vesperin_pch(<target> [SHARE <group>] <set>...): sets from STD CRYPTO QT_CORE
# QT_WIDGETS QT_TEST ASIO TEST (STD always). The first target of a group
# compiles the header; the group's later targets must have the same flags and
# definitions (clang refuses a header built with other definitions).
function(vesperin_pch target)
  if(NOT VESPERIN_PCH)
    return()
  endif()
  cmake_parse_arguments(P "" "SHARE" "" ${ARGN})
  if(P_SHARE)
    get_property(host GLOBAL PROPERTY VESPERIN_PCH_HOST_${P_SHARE})
    if(host)
      target_precompile_headers(${target} REUSE_FROM ${host})
      return()
    endif()
    set_property(GLOBAL PROPERTY VESPERIN_PCH_HOST_${P_SHARE} ${target})
  endif()
  set(headers ${VESPERIN_PCH_STD})
  foreach(set ${P_UNPARSED_ARGUMENTS})
    list(APPEND headers ${VESPERIN_PCH_${set}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
