# Writes the text file IN to OUT with CR LF line ends, for the Windows
# package, whose text files are read with Windows' own editors:
#   cmake -DIN=file -DOUT=file -P cmake/BbsCrLf.cmake   (OUT may be IN)
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
