# cpack (scripts/package.sh): one Debian package per component, each with its
# copyright file, changelog and extended description; dependencies on system
# libraries read off the binaries by dpkg-shlibdeps. The maintainer is the cache
# variable LC_PACKAGE_MAINTAINER, the version VERSION's, the Debian revision
# LC_PACKAGE_RELEASE's.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${LC_PACKAGE_COMPONENTS})
set(CPACK_PACKAGE_NAME lumicrate)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT ${LC_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LC_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for the package with a shared library (the others have none).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(lc_version ${PROJECT_VERSION}-${LC_PACKAGE_RELEASE})

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME lumicrate)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION science)
# The upload runner is a Python script that drives OpenSSH's sftp; puttygen only
# converts keys saved in PuTTY's format.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libvisa32-1 (= ${lc_version}), python3, openssh-client")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "putty-tools")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
"host software for the Lumicrate detector readout crate
The Lumicrate is a modular crate whose plug-in modules bias and read out
cryogenic superconducting detectors and mixers: SSPD drivers, SIS bias sources
and control lines, heaters and temperature drivers.
.
This package holds the programs that work with a unit on the network:
lc-measurer (count rates and efficiency sweeps of an SSPD driver),
lc-sismeasurer (current-voltage curves of an SIS bias source),
lc-devcalibration (calibration of every module kind against a reference
multimeter), lc-ctl (every module from a terminal or a script) and
lc-simulator (a whole unit with plausible modules, for trying the programs
without hardware).")

set(CPACK_DEBIAN_VISA_PACKAGE_NAME libvisa32-1)
set(CPACK_DEBIAN_VISA_PACKAGE_SECTION libs)
# Debian runs ldconfig by this trigger, not from maintainer scripts.
set(CPACK_DEBIAN_VISA_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)
set(CPACK_COMPONENT_VISA_DESCRIPTION
"VISA library for instruments on TCP/IP sockets and serial lines
A small implementation of the VISA C interface (viOpenDefaultRM, viOpen,
viSetAttribute, viWrite, viRead and the rest of the message-based calls) for
TCPIP SOCKET and ASRL INSTR resources. The Lumicrate calibration tool reaches
its reference multimeter through it; any VISA client can load it by the name
visa32.")

set(CPACK_DEBIAN_VISADEV_PACKAGE_NAME libvisa32-dev)
set(CPACK_DEBIAN_VISADEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_VISADEV_PACKAGE_DEPENDS "libvisa32-1 (= ${lc_version})")
set(CPACK_COMPONENT_VISADEV_DESCRIPTION
"VISA library for instruments on sockets and serial lines (development)
A small implementation of the VISA C interface for TCPIP SOCKET and ASRL INSTR
resources.
.
This package holds the header and the link name for building programs against
libvisa32.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-lumicrate)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Built for Debian's Python 3.11, whose extension ABI it carries in its file name.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), python3 (<< 3.12), python3-numpy")
# Compiled files are made on installing and taken on removing, as Debian's own do.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/python3-lumicrate/postinst
    ${CMAKE_CURRENT_LIST_DIR}/python3-lumicrate/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
"Python module for the Lumicrate detector readout crate
The Lumicrate is a modular crate whose plug-in modules bias and read out
cryogenic superconducting detectors and mixers.
.
This package holds the Python 3 module lumicrate, for scripts and notebooks:
it finds and scans units, reads and sets every property of every module kind
by the names of lc-ctl's table, and runs the counts and IV sweeps of the
measurer windows into NumPy arrays, on the same driver library as the
programs.")

set(CPACK_DEBIAN_TANGO_PACKAGE_NAME lumicrate-tango)
set(CPACK_DEBIAN_TANGO_PACKAGE_SECTION science)
# The database server and tango_admin belong to the control system, not to this server.
set(CPACK_DEBIAN_TANGO_PACKAGE_SUGGESTS "tango-db, libtango-tools")
set(CPACK_COMPONENT_TANGO_DESCRIPTION
"Tango device server for the Lumicrate detector readout crate
The Lumicrate is a modular crate whose plug-in modules bias and read out
cryogenic superconducting detectors and mixers.
.
This package holds lc-tango, a device server of the Tango control system: every
module of every unit becomes a device of the class LumicrateModule whose
attributes and commands are the module's properties by the names of lc-ctl's
table, with its state (ON, FAULT when the unit is lost, ALARM when an SSPD
driver's auto-reset has acted), for operator panels, archiving and alarms.")

# CPack writes ldconfig calls into the library package's maintainer scripts; the
# trigger above does that work, so the scripts are taken out again.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debrepack.cmake)
include(CPack)
