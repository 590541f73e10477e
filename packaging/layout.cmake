# Where the installed service lives and who runs it. The install rules, the
# package, its unit, udev rule and scripts, and the driver's permission
# message all take these names from here.
set(SIGNPAD_APP_ID "org.signpadlib.service")
set(SIGNPAD_APP_DIR "/opt/apps/${SIGNPAD_APP_ID}")
set(SIGNPAD_BIN_DIR "${SIGNPAD_APP_DIR}/bin")
set(SIGNPAD_PACKAGE "signpadlib")
set(SIGNPAD_UNIT "signpadlib.service")
set(SIGNPAD_SERVICE_USER "signpadlib")
set(SIGNPAD_SERVICE_GROUP "signpadlib")
# Debian 12 keeps both under /lib: moving them to /usr/lib is not yet allowed.
set(SIGNPAD_UNIT_DIR "/lib/systemd/system")
set(SIGNPAD_UDEV_RULES_DIR "/lib/udev/rules.d")
set(SIGNPAD_UDEV_RULE "60-signpadlib.rules")
set(SIGNPAD_UDEV_RULE_PATH "${SIGNPAD_UDEV_RULES_DIR}/${SIGNPAD_UDEV_RULE}")
set(SIGNPAD_USB_VENDOR "072f")
set(SIGNPAD_USB_PRODUCT "90d5")
# Directories the install makes are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The usual hardening of Debian's builds, for everything but debugging builds.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
