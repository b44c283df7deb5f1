# The connections: above the model (file paths), beside the storage.
add_library(vesperin_net_transport STATIC
  ${PROJECT_SOURCE_DIR}/net/ClientInterface.cpp
  ${PROJECT_SOURCE_DIR}/net/Connector.cpp
  ${PROJECT_SOURCE_DIR}/net/Connection.cpp
  ${PROJECT_SOURCE_DIR}/net/FilesConnection.cpp
  ${PROJECT_SOURCE_DIR}/net/FileSender.cpp
  ${PROJECT_SOURCE_DIR}/net/FileReceiver.cpp)
target_include_directories(vesperin_net_transport PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vesperin_net_transport PUBLIC vesperin_model vesperin_net_records vesperin_security vesperin_asio)
