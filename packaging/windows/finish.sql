-- What wixl cannot say, applied by scripts/package-windows to the package wixl built, one
-- statement per line (msibuild -q). @SERVICE_SID@ is the SID of NT SERVICE\VeltraWebService,
-- @VERSION@ the package's version, @UPGRADE_CODE@ the one of the .wxs.
--
-- The old version is removed inside the same transaction as the new one is installed, so that
-- a failure rolls back to the old installation, still working.
UPDATE `InstallExecuteSequence` SET `Sequence` = 1501 WHERE `Action` = 'RemoveExistingProducts'
-- A package rebuilt with the installed version replaces it: wixl's row leaves that version
-- out; this one takes it in (513: up to and with VersionMax, features migrated).
DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'
INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('@UPGRADE_CODE@', '@VERSION@', 513, 'WIX_UPGRADE_DETECTED')
-- The custom actions' types, all written here: wixl writes Execute="rollback" as an
-- immediate action, which runs the executable already installed at once, outside the
-- transaction (an upgrade's "rollback" --uninstall-service removed the service before
-- anything began). 18 runs an installed file; 1024 in the transaction; 256 only on
-- rollback; 2048 as the system; 64 its exit code ignored. 51 sets a property.
-- https://learn.microsoft.com/en-us/windows/win32/msi/custom-action-in-script-execution-options
-- https://learn.microsoft.com/en-us/windows/win32/msi/custom-action-return-processing-options
UPDATE `CustomAction` SET `Type` = 3090 WHERE `Action` = 'RegisterService'
UPDATE `CustomAction` SET `Type` = 3154 WHERE `Action` = 'UnregisterService'
UPDATE `CustomAction` SET `Type` = 3154 WHERE `Action` = 'DropService'
UPDATE `CustomAction` SET `Type` = 3090 WHERE `Action` = 'GrantOperators'
UPDATE `CustomAction` SET `Type` = 3154 WHERE `Action` = 'MakeCertificate'
UPDATE `CustomAction` SET `Type` = 3410 WHERE `Action` = 'UnregisterServiceOnRollback'
UPDATE `CustomAction` SET `Type` = 3410 WHERE `Action` = 'ReregisterServiceOnRollback'
UPDATE `CustomAction` SET `Type` = 3410 WHERE `Action` = 'RestoreDroppedServiceOnRollback'
UPDATE `CustomAction` SET `Type` = 3154 WHERE `Action` = 'AddFirewallRule'
UPDATE `CustomAction` SET `Type` = 3154 WHERE `Action` = 'RemoveFirewallRule'
UPDATE `CustomAction` SET `Type` = 3410 WHERE `Action` = 'RemoveFirewallRuleOnRollback'
UPDATE `CustomAction` SET `Type` = 3410 WHERE `Action` = 'RestoreFirewallRuleOnRollback'
UPDATE `CustomAction` SET `Type` = 51 WHERE `Action` = 'OperatorsFromLastInstall'
-- Their places (wixl puts them after the end of the transaction, where deferred actions
-- cannot be). The remembered operators' group before the components' conditions are read.
-- The uninstall's removal of the service after the installer's own stop, so that the
-- rollback of that stop starts the service again; each rollback action just before the
-- action it takes back. On install, after the installer's service table and before the
-- service is started. The firewall rule likewise: removed at the uninstall beside the
-- service, added at the install before the service starts listening.
UPDATE `InstallExecuteSequence` SET `Sequence` = 51 WHERE `Action` = 'OperatorsFromLastInstall'
UPDATE `InstallExecuteSequence` SET `Sequence` = 1910 WHERE `Action` = 'ReregisterServiceOnRollback'
UPDATE `InstallExecuteSequence` SET `Sequence` = 1911 WHERE `Action` = 'UnregisterService'
UPDATE `InstallExecuteSequence` SET `Sequence` = 1912 WHERE `Action` = 'RestoreFirewallRuleOnRollback'
UPDATE `InstallExecuteSequence` SET `Sequence` = 1913 WHERE `Action` = 'RemoveFirewallRule'
UPDATE `InstallExecuteSequence` SET `Sequence` = 5801 WHERE `Action` = 'RestoreDroppedServiceOnRollback'
UPDATE `InstallExecuteSequence` SET `Sequence` = 5802 WHERE `Action` = 'DropService'
UPDATE `InstallExecuteSequence` SET `Sequence` = 5803 WHERE `Action` = 'UnregisterServiceOnRollback'
UPDATE `InstallExecuteSequence` SET `Sequence` = 5804 WHERE `Action` = 'RegisterService'
UPDATE `InstallExecuteSequence` SET `Sequence` = 5805 WHERE `Action` = 'MakeCertificate'
UPDATE `InstallExecuteSequence` SET `Sequence` = 5806 WHERE `Action` = 'GrantOperators'
UPDATE `InstallExecuteSequence` SET `Sequence` = 5807 WHERE `Action` = 'RemoveFirewallRuleOnRollback'
UPDATE `InstallExecuteSequence` SET `Sequence` = 5808 WHERE `Action` = 'AddFirewallRule'
-- Properties an administrator passes to a silent or a managed (group-policy) install.
UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;INSTALLDIR;INSTALLSERVICE;MAKECERTIFICATE;OPERATORS;FIREWALL' WHERE `Property` = 'SecureCustomProperties'
-- The service is started after the install only when it is registered, and never when an
-- administrator disabled it (that start would fail the whole upgrade).
UPDATE `Component` SET `Condition` = '(INSTALLSERVICE="1" OR (SERVICEIMAGE AND NOT INSTALLSERVICE="0")) AND NOT SERVICESTARTTYPE="#4"' WHERE `Component` = 'ServiceStart'
UPDATE `Component` SET `Condition` = 'OPERATORS' WHERE `Component` = 'OperatorsRecord'
-- The clinic's files and folders: permanent (256 64-bit, 16 permanent), and the files never
-- overwritten once there (128).
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'Configuration'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput1'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput2'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput3'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput4'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput5'
UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'CertificateFolder'
UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'FilesFolder'
UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'AppTempFolder'
UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'GeometryFolder'
-- Rights (Windows Installer 5), least by default, each one protected (P: nothing inherited
-- from above, so a folder outside Program Files is closed as well). The installed folder:
-- system and administrators full, users read and run the programs; nobody else may add or
-- replace a file where the executables are, which the custom actions run as the system.
-- The certificate and key: the service's own account reads them, nobody else. The
-- configuration (the database password): administrators change it, the service reads it.
-- Stored files: the service changes them. Temp (the window's place): administrators. The
-- service's output (service_output.txt and its five older files, which it rolls over by
-- copying: it may not add files to the program's folder): the service writes, administrators
-- read. The operators' group (OPERATORS) is added by the executable's --grant-operators.
-- FA is full control, 0x1301bf "modify", 0x1200a9 "read and execute".
CREATE TABLE `MsiLockPermissionsEx` (`MsiLockPermissionsEx` CHAR(72) NOT NULL, `LockObject` CHAR(72) NOT NULL, `Table` CHAR(32) NOT NULL, `SDDLText` LONGCHAR NOT NULL, `Condition` CHAR(255) PRIMARY KEY `MsiLockPermissionsEx`)
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('InstallRights', 'INSTALLDIR', 'CreateFolder', 'D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('CertificateRights', 'CertificateFolder', 'CreateFolder', 'D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('ConfigRights', 'ConfigFolder', 'CreateFolder', 'D:P(A;OICI;0x1301bf;;;SY)(A;OICI;0x1301bf;;;BA)(A;OICI;0x1200a9;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('FilesRights', 'FilesFolder', 'CreateFolder', 'D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('TempRights', 'AppTempFolder', 'CreateFolder', 'D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('GeometryRights', 'GeometryFolder', 'CreateFolder', 'D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights', 'ServiceOutput', 'File', 'D:P(A;;FA;;;SY)(A;;0x1200a9;;;BA)(A;;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights1', 'ServiceOutput1', 'File', 'D:P(A;;FA;;;SY)(A;;0x1200a9;;;BA)(A;;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights2', 'ServiceOutput2', 'File', 'D:P(A;;FA;;;SY)(A;;0x1200a9;;;BA)(A;;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights3', 'ServiceOutput3', 'File', 'D:P(A;;FA;;;SY)(A;;0x1200a9;;;BA)(A;;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights4', 'ServiceOutput4', 'File', 'D:P(A;;FA;;;SY)(A;;0x1200a9;;;BA)(A;;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights5', 'ServiceOutput5', 'File', 'D:P(A;;FA;;;SY)(A;;0x1200a9;;;BA)(A;;0x1301bf;;;@SERVICE_SID@)')
