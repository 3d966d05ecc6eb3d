# Finds every library Cartolan builds against. Packages outside Debian are
# unpacked by scripts/setup into CARTOLAN_DEPS.
if(NOT CARTOLAN_DEPS)
  if(DEFINED ENV{CARTOLAN_DEPS})
    set(CARTOLAN_DEPS "$ENV{CARTOLAN_DEPS}")
  else()
    set(CARTOLAN_DEPS "$ENV{HOME}/.cache/cartolan-deps")
  endif()
endif()
set(CARTOLAN_DEPS "${CARTOLAN_DEPS}" CACHE PATH "Folder that scripts/setup fills")
if(NOT EXISTS "${CARTOLAN_DEPS}/sqlite/sqlite3.c")
  message(FATAL_ERROR "No dependencies in ${CARTOLAN_DEPS}: run scripts/setup first")
endif()

set(CMAKE_AUTOMOC ON)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network HttpServer Pdf TextToSpeech Concurrent Test DBus)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
qcoro_enable_coroutines()
find_package(Qt6Keychain REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
# The X11 connection's own events, where the program runs on X11.
if(UNIX AND NOT APPLE)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
endif()
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(Threads REQUIRED)

# SQLite: the amalgamation, static, so the system's older libsqlite3 is never used.
add_library(cartolan_sqlite3 STATIC "${CARTOLAN_DEPS}/sqlite/sqlite3.c")
target_include_directories(cartolan_sqlite3 SYSTEM PUBLIC "${CARTOLAN_DEPS}/sqlite")
target_compile_definitions(cartolan_sqlite3 PUBLIC
  SQLITE_ENABLE_FTS5=1 SQLITE_THREADSAFE=1 SQLITE_DEFAULT_FOREIGN_KEYS=0
  SQLITE_ENABLE_MATH_FUNCTIONS=1 SQLITE_DQS=0 SQLITE_OMIT_LOAD_EXTENSION=1)
# Temporary tables, transient indices and statement journals in memory: a
# statement journal on disk is a file SQLite creates and only then unlinks,
# and a program killed between the two leaves it in the temporary folder.
target_compile_definitions(cartolan_sqlite3 PRIVATE SQLITE_TEMP_STORE=2)
target_compile_options(cartolan_sqlite3 PRIVATE -w)
set_target_properties(cartolan_sqlite3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(cartolan_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)

# ONNX Runtime: the prebuilt Linux library.
add_library(cartolan_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(cartolan_onnxruntime PROPERTIES
  IMPORTED_LOCATION "${CARTOLAN_DEPS}/onnxruntime/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${CARTOLAN_DEPS}/onnxruntime/include"
  INTERFACE_INCLUDE_DIRECTORIES "${CARTOLAN_DEPS}/onnxruntime/include")
set(CMAKE_BUILD_RPATH "${CARTOLAN_DEPS}/onnxruntime/lib")
set(CMAKE_INSTALL_RPATH "$ORIGIN;${CARTOLAN_DEPS}/onnxruntime/lib")

# llama.cpp: static, CPU only.
set(_llama "${CARTOLAN_DEPS}/llama.cpp/install")
add_library(cartolan_llama INTERFACE)
target_include_directories(cartolan_llama SYSTEM INTERFACE "${_llama}/include")
target_link_libraries(cartolan_llama INTERFACE
  -Wl,--start-group
  "${_llama}/lib/libllama-common.a" "${_llama}/lib/libllama-common-base.a" "${_llama}/lib/libcpp-httplib.a"
  "${_llama}/lib/libllama.a" "${_llama}/lib/libggml.a" "${_llama}/lib/libggml-cpu.a" "${_llama}/lib/libggml-base.a"
  -Wl,--end-group
  Threads::Threads ${CMAKE_DL_LIBS} m)
# The vocabulary that tests and benchmarks build tiny language models from.
set(CARTOLAN_TINY_LLM_VOCAB "${CARTOLAN_DEPS}/llama.cpp/install/models/ggml-vocab-phi-3.gguf")
