# Precompiled headers: each target that has several files precompiles the
# Qt, Asio, Crypto++ and GoogleTest headers once instead of parsing them for
# every file. Off by default: with GCC 12 this set makes a header of 200-300 MB
# (debug information included), and a file compiled with it took as much or
# more processor time than without it (RelWithDebInfo and Debug with ASan).
option(VESPERIN_PCH "Precompile the Qt, Asio, Crypto++ and GoogleTest headers" OFF)

set(VESPERIN_PCH_STD
  <algorithm> <atomic> <chrono> <cstddef> <cstdint> <filesystem> <fstream> <functional> <iostream>
  <map> <memory> <mutex> <optional> <stdexcept> <string> <thread> <unordered_map> <vector>)
set(VESPERIN_PCH_CRYPTO <cryptopp/cryptlib.h> <cryptopp/osrng.h> <cryptopp/rsa.h> <cryptopp/secblock.h>)
set(VESPERIN_PCH_QT_CORE <QByteArray> <QDebug> <QObject> <QPointer> <QString> <QStringList> <QTimer>)
set(VESPERIN_PCH_QT_WIDGETS
  <QApplication> <QColor> <QDialog> <QEvent> <QHBoxLayout> <QIcon> <QLabel> <QLineEdit> <QPainter>
  <QPainterPath> <QPixmap> <QPushButton> <QScrollArea> <QVBoxLayout> <QWidget>)
set(VESPERIN_PCH_ASIO <asio.hpp>)
set(VESPERIN_PCH_TEST <gtest/gtest.h>)

if(VESPERIN_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The header's time stamp would make every cached compile that uses it differ.
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

# vesperin_pch(<target> <set>...): sets from STD CRYPTO QT_CORE QT_WIDGETS ASIO TEST.
function(vesperin_pch target)
  if(NOT VESPERIN_PCH)
    return()
  endif()
  set(headers ${VESPERIN_PCH_STD})
  foreach(set ${ARGN})
    list(APPEND headers ${VESPERIN_PCH_${set}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
