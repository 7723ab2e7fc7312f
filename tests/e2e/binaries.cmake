# Checks of the built files themselves, run natively (not under Wine).
add_test(NAME binaries_signed
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check-signatures.sh ${CMAKE_BINARY_DIR}/bin ${NORVEL_CERT_DIR}/root.pem)
add_test(NAME probe_exports
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check-exports.sh x86_64-w64-mingw32-objdump $<TARGET_FILE:probe>)
add_test(NAME tailorer_exports
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check-exports.sh x86_64-w64-mingw32-objdump $<TARGET_FILE:Tailorer>)
# The deliverables as shipped: no debug sections (they are in .debug/ beside them), under 3 MB.
add_test(NAME deliverables_stripped
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check-stripped.sh ${CMAKE_OBJDUMP} 3000000
          $<TARGET_FILE:LocaleQuery> $<TARGET_FILE:Tailorer> $<TARGET_FILE:GlobeSet>
          $<TARGET_FILE:WscLiaison> $<TARGET_FILE:PlanEvents> $<TARGET_FILE:LocaleShift>
          $<TARGET_FILE:CloudEnlist> $<TARGET_FILE:PlanActions>)
