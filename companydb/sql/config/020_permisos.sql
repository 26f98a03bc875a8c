/* The client reads the company list under the ERP's role, at start-up with
   the replication account's credentials. */

GRANT ALL ON EMPRESAS TO ROLE USUARIO_MICROSIP;
GRANT USAGE ON SEQUENCE ID_EMPRESAS TO ROLE USUARIO_MICROSIP;
GRANT USUARIO_MICROSIP TO EXP_SYNC_USER;
