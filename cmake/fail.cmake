# Fails with the message in `reason`: cmake -Dreason=TEXT -P fail.cmake
message(FATAL_ERROR "${reason}")
