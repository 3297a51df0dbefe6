# A test registration's own home: HOME and the XDG folders under it, so that settings
# never cross between tests running at the same time. Used at configure time and by the
# test listing after a link (script mode).
function(vk620_test_home_env out env home)
  file(MAKE_DIRECTORY "${home}")
  set(${out} "${env};HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_CACHE_HOME=${home}/.cache" PARENT_SCOPE)
endfunction()
