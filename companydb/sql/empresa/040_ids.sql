/* Insert triggers that give a row inserted with key -1 (or null) a new id and
   keep any explicit id. One per table whose primary key is a single integer
   column that is not itself a reference to another table. Document tables
   draw from ID_DOCTOS, catalogues from ID_CATALOGOS. The triggers are separate
   from the ERP's business triggers so that deactivating one of those (as the
   replication setup does) never stops id assignment. */

SET TERM ^ ;

EXECUTE BLOCK AS
  DECLARE VARIABLE TABLA VARCHAR(63);
  DECLARE VARIABLE CAMPO VARCHAR(63);
  DECLARE VARIABLE GENERADOR VARCHAR(63);
  DECLARE VARIABLE NOMBRE VARCHAR(63);
BEGIN
  FOR SELECT TRIM(RC.RDB$RELATION_NAME), TRIM(MIN(S.RDB$FIELD_NAME))
      FROM RDB$RELATION_CONSTRAINTS RC
      JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME
      JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RC.RDB$RELATION_NAME
      WHERE RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'
        AND COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0
        AND RC.RDB$RELATION_NAME NOT IN ('VERSIONES_DB', 'DEPOSITOS_CC_DET')
      GROUP BY RC.RDB$RELATION_NAME
      HAVING COUNT(*) = 1
      INTO :TABLA, :CAMPO
  DO
  BEGIN
    /* A key that is also a foreign key copies its parent's id. */
    IF (NOT EXISTS (
          SELECT 1
          FROM RDB$RELATION_CONSTRAINTS FK
          JOIN RDB$INDEX_SEGMENTS FS ON FS.RDB$INDEX_NAME = FK.RDB$INDEX_NAME
          WHERE FK.RDB$RELATION_NAME = :TABLA
            AND FK.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'
            AND FS.RDB$FIELD_NAME = :CAMPO)
        AND EXISTS (
          SELECT 1
          FROM RDB$RELATION_FIELDS RF
          JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE
          WHERE RF.RDB$RELATION_NAME = :TABLA AND RF.RDB$FIELD_NAME = :CAMPO
            AND F.RDB$FIELD_TYPE IN (7, 8, 16) AND COALESCE(F.RDB$FIELD_SCALE, 0) = 0)) THEN
    BEGIN
      IF (TABLA = 'EXP_PUNTOS') THEN
        GENERADOR = 'GEN_EXP_PUNTOS';
      ELSE IF (TABLA STARTING WITH 'DOCTOS_' OR TABLA STARTING WITH 'IMPORTES_'
               OR TABLA STARTING WITH 'DEPOSITOS_' OR TABLA STARTING WITH 'MOVTOS_'
               OR TABLA STARTING WITH 'USOS_' OR TABLA STARTING WITH 'DESGLOSE_'
               OR TABLA STARTING WITH 'ANTICIPOS_' OR TABLA STARTING WITH 'EXP_'
               OR TABLA IN ('FORMAS_COBRO_DOCTOS', 'CFD_RECIBIDOS', 'REPOSITORIO_CFDI')) THEN
        GENERADOR = 'ID_DOCTOS';
      ELSE
        GENERADOR = 'ID_CATALOGOS';
      NOMBRE = TABLA || '_BI_ID';
      IF (CHAR_LENGTH(NOMBRE) > 31) THEN
        NOMBRE = LEFT(TABLA, 25) || '_BI_ID';
      EXECUTE STATEMENT
        'CREATE TRIGGER ' || NOMBRE || ' FOR ' || TABLA || ' ACTIVE BEFORE INSERT POSITION 0 AS ' ||
        'BEGIN ' ||
        '  IF (NEW.' || CAMPO || ' IS NULL OR NEW.' || CAMPO || ' = -1) THEN ' ||
        '    NEW.' || CAMPO || ' = GEN_ID(' || GENERADOR || ', 1); ' ||
        'END';
    END
  END
END^

SET TERM ; ^
