/* Domains, exceptions and generators that the ERP defines before any table. */

CREATE DOMAIN FOLIO_TYPE AS CHAR(9);
CREATE DOMAIN CLAVE_MAESTRO_TYPE AS VARCHAR(20);
CREATE DOMAIN IMPORTE_MONETARIO_0 AS NUMERIC(15,2) DEFAULT 0;
CREATE DOMAIN PORCENTAJE_0 AS NUMERIC(9,6) DEFAULT 0;
CREATE DOMAIN FECHA AS DATE;

CREATE EXCEPTION EX_LLAVE_DUPLICADA 'Ya existe un registro con la misma clave';
CREATE EXCEPTION EX_FOREIGN_KEY_VIOLATION 'El registro esta siendo usado por otros datos';
CREATE EXCEPTION EX_SALDO_CARGO_EXCEDIDO 'El importe excede el saldo del cargo';
CREATE EXCEPTION EX_ANTICIPO_INSUFICIENTE 'El saldo del anticipo es insuficiente';
CREATE EXCEPTION EX_MODIFICACION_PROHIBIDA 'No se permite modificar el documento';
CREATE EXCEPTION EX_ELIMINACION_PROHIBIDA 'No se permite eliminar el documento';
CREATE EXCEPTION EX_DESCANCELANDO 'No se permite descancelar un documento';
CREATE EXCEPTION EX_ALTA_PROHIBIDA 'No se permite dar de alta el registro';

/* The ERP's role; its rights are granted once every object exists. */
CREATE ROLE USUARIO_MICROSIP;

CREATE SEQUENCE ID_DOCTOS;
CREATE SEQUENCE ID_CATALOGOS;
/* Seed rows use small explicit ids; generated ids start well above them. */
ALTER SEQUENCE ID_DOCTOS RESTART WITH 100000;
ALTER SEQUENCE ID_CATALOGOS RESTART WITH 10000;
